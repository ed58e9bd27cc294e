#pragma once

#include <string_view>

#include "platform/Platform.h"
#include "recordio/Faults.h"

namespace zarn {

// Writes the two-line run-time error report to standard error and ends the program.
class FaultReport {
  public:
    explicit FaultReport(platform::Platform& platform) : platform_(platform) {}

    // `number` is a fault number, or fault::kEndOfData (reported as 6501).
    // `connection` is "CON" for the console, else the name the unit was opened with.
    // Throws ProgramExit{1}; the entry then runs the program-end steps.
    [[noreturn]] void raise(int number, StatementKind kind, std::string_view connection);

    // From now on a fault still ends what is running, but writes no report: the program
    // is ending after a report, which must stay its last word.
    void silence() { silent_ = true; }

  private:
    platform::Platform& platform_;
    bool silent_ = false;
};

}  // namespace zarn
