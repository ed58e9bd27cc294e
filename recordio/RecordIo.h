#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "recordio/ConsoleLine.h"
#include "recordio/FaultReport.h"
#include "recordio/FileUnits.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordSource.h"
#include "recordio/RecordWriter.h"

namespace zarn {

// The record input/output layer of one run of the program: the console, the unit
// table, the statement machinery and the program end. The program owns one; a test
// builds a fresh one over a MemoryPlatform.
class RecordIo {
  public:
    // `arguments` are the command-line arguments after the program name.
    RecordIo(platform::Platform& platform, std::vector<std::string> arguments);

    platform::Platform& platform;
    // Output and input share this state only when both are an interactive console.
    ConsoleLine consoleLine;
    bool consoleShared;
    FaultReport faults;
    RecordSink console;          // standard output, with carriage control
    RecordSource consoleSource;  // standard input
    RecordWriter writer;
    ListReader reader;
    FileUnits units;

    // The stop statement: ends the open console line, writes the message (or
    // "Stop - Program terminated.") and CR LF, and ends the program with code 0.
    [[noreturn]] void stop(std::string_view message);
    [[noreturn]] void stop();

    // The program-end steps after a stop or a fault report: closes every connected
    // unit with its output written, then ends the open console line. Returns `code`.
    int endProgram(int code);
};

}  // namespace zarn
