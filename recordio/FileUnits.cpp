#include "recordio/FileUnits.h"

#include <cstdlib>

namespace zarn {

struct FileUnits::Connection {};

FileUnits::FileUnits(platform::Platform& platform, FaultReport& faults, Console console,
                     std::vector<std::string> arguments)
    : platform_(platform), faults_(faults), console_(console), arguments_(std::move(arguments)) {}
FileUnits::~FileUnits() = default;

int FileUnits::openUnit(int, std::span<const char>, std::string_view, bool) { return fault::kNoSuchFile; }
void FileUnits::closeUnit(int) {}
void FileUnits::closeAll() {}
bool FileUnits::connected(int) const { return false; }
RecordSource& FileUnits::source(int) { std::abort(); }
RecordSink& FileUnits::sink(int) { std::abort(); }
FileUnits::Connection* FileUnits::find(int) const { return nullptr; }

}  // namespace zarn
