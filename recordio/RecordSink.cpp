#include "recordio/RecordSink.h"

namespace zarn {

RecordSink::RecordSink(platform::Platform& platform, FaultReport& faults, platform::Handle handle,
                       Style style, ConsoleLine* line, std::string_view connectionName)
    : platform_(platform),
      faults_(faults),
      handle_(handle),
      style_(style),
      line_(line),
      connectionName_(connectionName) {}

void RecordSink::putRecord(std::span<const char>) {}
void RecordSink::flush(StatementKind) {}
void RecordSink::endOpenLine() {}
void RecordSink::transmit(const char*, std::size_t, StatementKind) {}

}  // namespace zarn
