#include "recordio/RecordIo.h"

#include <string>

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

void RecordIo::stop(std::string_view message) {
    // The farewell goes out as it stands, on a line of its own; the line stays marked
    // open so that program end still closes it.
    std::string bytes;
    bytes.reserve(message.size() + 4);
    if (consoleLine.lineOpen) bytes += "\r\n";
    bytes += message;
    bytes += "\r\n";
    const platform::Transfer sent =
        platform.write(platform::kStandardOutput, bytes.data(), bytes.size());
    if (sent.failure != platform::Failure::None || sent.count < bytes.size()) {
        // A farewell that never reached the user is a failed write like any other.
        const int number = sent.failure == platform::Failure::NoSpace        ? fault::kNoSpace
                           : sent.failure == platform::Failure::AccessDenied ? fault::kReadOnly
                                                                             : fault::kWriteFailed;
        faults.raise(number, StatementKind::Write, console.connectionName());
    }
    throw ProgramExit{0};
}

void RecordIo::stop() {
    stop("Stop - Program terminated.");
}

int RecordIo::endProgram(int code) {
    // After a fault report the user has been told what ended the program. A unit that then
    // fails to close (on the same broken device, as a rule) must not bury that report under
    // one of its own; the run has failed already.
    if (code != 0) faults.silence();
    // Every unit is closed even when closing one of them fails: the fault is reported,
    // the run counts as failed, and the remaining units still get their output written.
    // A unit whose close failed has nothing left to write, so the next round passes it.
    for (int round = 0; round <= FileUnits::kMaxConnections; ++round) {
        try {
            units.closeAll();
            break;
        } catch (const ProgramExit&) {
            code = 1;
        }
    }
    if (consoleLine.lineOpen) {
        // Nothing can be reported any more if this fails; the exit code stands.
        static constexpr char kLineEnd[] = {'\r', '\n'};
        (void)platform.write(platform::kStandardOutput, kLineEnd, sizeof kLineEnd);
    }
    return code;
}

}  // namespace zarn
