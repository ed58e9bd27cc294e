#include "recordio/RecordIo.h"

namespace zarn {

RecordIo::RecordIo(platform::Platform& platform, std::vector<std::string> arguments)
    : platform(platform),
      consoleShared(platform.isTerminal(platform::kStandardInput) &&
                    platform.isTerminal(platform::kStandardOutput)),
      faults(platform),
      console(platform, faults, platform::kStandardOutput, RecordSink::Style::CarriageControl,
              &consoleLine, "CON"),
      consoleSource(platform, platform::kStandardInput, RecordSource::Style::Console,
                    consoleShared ? &consoleLine : nullptr, "CON"),
      reader(faults),
      units(platform, faults, Console{consoleSource, console, consoleLine}, std::move(arguments)) {}

void RecordIo::stop(std::string_view) { throw ProgramExit{0}; }
void RecordIo::stop() { throw ProgramExit{0}; }
int RecordIo::endProgram(int code) { return code; }

}  // namespace zarn
