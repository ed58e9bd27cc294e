#include "recordio/ListReader.h"

namespace zarn {

void ListReader::beginRead(RecordSource& source, bool catchEnd, bool catchFault) {
    source_ = &source;
    catchEnd_ = catchEnd;
    catchFault_ = catchFault;
}
int ListReader::readText(std::span<char>) { return fault::kEndOfData; }
int ListReader::readInt16(std::int16_t&) { return fault::kEndOfData; }
int ListReader::endRead() { return 0; }

}  // namespace zarn
