#include "recordio/RecordWriter.h"

namespace zarn {

void RecordWriter::beginWrite(RecordSink& sink, std::string_view format) {
    sink_ = &sink;
    format_ = format;
}
void RecordWriter::writeText(std::span<const char>) {}
void RecordWriter::writeInt16(std::int16_t) {}
void RecordWriter::endWrite() {}
std::size_t RecordWriter::formatInt16(std::int16_t, char*) { return 0; }

}  // namespace zarn
