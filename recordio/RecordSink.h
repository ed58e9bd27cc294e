#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "recordio/ConsoleLine.h"
#include "recordio/FaultReport.h"

namespace zarn {

// Where the records of one connection go: the console (or a device) with carriage
// control, or a disk file whose records are followed by CR LF and go out through a
// 1,024-byte buffer.
//
// A full file buffer is a block for the file; blocks are handed to the system a batch at
// a time, at the latest when the statement that filled them ends. A write fault is thus
// still reported by the statement that filled the block, and the file holds the same
// bytes as if every block had gone out alone, at a fraction of the system calls.
class RecordSink {
  public:
    static constexpr std::size_t kFileBufferSize = 1024;
    static constexpr std::size_t kBlocksPerBatch = 64;

    enum class Style {
        CarriageControl,  // console and devices: the first character steers the line
        File,             // disk files: the record, then CR LF
    };

    // `line` is the console line state for carriage control (unused for files).
    RecordSink(platform::Platform& platform, FaultReport& faults, platform::Handle handle,
               Style style, ConsoleLine* line, std::string_view connectionName);

    // Writes one finished record (a write fault ends the program, naming the
    // connection in a WRITE statement).
    void putRecord(std::span<const char> record);

    // The fault of a write the platform refused: a full device, a read-only or locked
    // file, or any other failure.
    static int writeFault(platform::Failure failure);

    // The statement that wrote the last records is over: its full blocks go out now.
    void endStatement();

    // Writes what the file buffer still holds; a fault is reported with `kind`
    // (Close when the unit is being closed).
    void flush(StatementKind kind);

    // Ends an open line with CR LF (a device unit at its close).
    void endOpenLine();

    Style style() const { return style_; }
    std::string_view connectionName() const { return connectionName_; }
    platform::Handle handle() const { return handle_; }

  private:
    // The console's record buffer: longer records are cut to it.
    static constexpr std::size_t kRecordLimit = 132;

    // Appends to the file buffer, writing out the batch each time it fills.
    void place(const char* bytes, std::size_t count);
    // Writes the full blocks (or, with `partial`, everything) the buffer holds.
    void send(StatementKind kind, bool partial);
    void transmit(const char* bytes, std::size_t count, StatementKind kind);

    platform::Platform& platform_;
    FaultReport& faults_;
    platform::Handle handle_;
    Style style_;
    ConsoleLine* line_;  // the shared console line, or ownLine_ for a device of its own
    ConsoleLine ownLine_;
    std::string connectionName_;
    // Left uninitialised: only the `buffered_` bytes placed in it are ever sent.
    std::array<char, kFileBufferSize * kBlocksPerBatch> buffer_;
    std::size_t buffered_ = 0;  // full blocks first, then the buffer being filled
};

}  // namespace zarn
