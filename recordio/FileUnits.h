#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "recordio/ConsoleLine.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordSource.h"

namespace zarn {

// The console as the units see it: device names CON and USER share its record
// source and its output.
struct Console {
    RecordSource& source;
    RecordSink& sink;
    ConsoleLine& outputLine;  // the output's line state (the blank-name prompt reads it)
};

// What a device name (CON, NUL, LPT1, ...) stands for; the table is in FileUnits.cpp.
struct DeviceName;

// The unit table: ties unit numbers to files and devices.
class FileUnits {
  public:
    static constexpr int kMaxConnections = 61;

    FileUnits(platform::Platform& platform, FaultReport& faults, Console console,
              std::vector<std::string> arguments);
    ~FileUnits();
    FileUnits(const FileUnits&) = delete;
    FileUnits& operator=(const FileUnits&) = delete;

    // Connects `unit` to the file named by `name` (a fixed-length text: stops at a zero
    // byte, blanks trimmed; blank asks the command line, then the console). `status`
    // is "OLD" or "NEW". Returns 0, or the fault number when `catchFault` is set.
    int openUnit(int unit, std::span<const char> name, std::string_view status, bool catchFault);
    int openUnit(int unit, std::string_view name, std::string_view status, bool catchFault) {
        return openUnit(unit, std::span<const char>(name.data(), name.size()), status, catchFault);
    }

    // Writes out what the unit still holds and releases it; a free unit is left alone.
    void closeUnit(int unit);

    // Program end: every unit still connected is closed with its output written.
    void closeAll();

    bool connected(int unit) const;
    // The connection's input and output sides; the unit must be connected.
    RecordSource& source(int unit);
    RecordSink& sink(int unit);

  private:
    struct Connection;
    Connection* find(int unit) const;

    int fail(int number, bool catchFault, std::string_view name);
    std::string blankName(int unit);
    std::string readReply();
    int takeConsoleByte(char& byte);
    platform::Failure release(Connection& connection);

    platform::Platform& platform_;
    FaultReport& faults_;
    Console console_;
    std::vector<std::string> arguments_;
    std::size_t argumentCursor_ = 0;  // next command-line argument not yet used as a name
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> spare_;  // closed, kept for the next open
};

}  // namespace zarn
