#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zarn::platform {

// A platform handle: a POSIX file descriptor, or a handle of the in-memory platform.
using Handle = int;
inline constexpr Handle kStandardInput = 0;
inline constexpr Handle kStandardOutput = 1;
inline constexpr Handle kStandardError = 2;

// Why a platform call failed, in the terms the record layer tells apart.
enum class Failure {
    None,
    NoSuchFile,       // open: the file does not exist
    AccessDenied,     // open: a directory, a protected file; write: read-only or locked
    Exists,           // exclusive create: something already has that name
    TooManyOpen,      // open: no more handles
    InvalidArgument,  // open: a name the file system cannot take
    NoSpace,          // write: the device is full
    IoError,          // read or write: the device failed
    Other,
};

// Result of a read or write. A read of 0 bytes with no failure is end of data.
struct Transfer {
    std::size_t count = 0;
    Failure failure = Failure::None;
};

struct Opened {
    Handle handle = -1;
    Failure failure = Failure::None;
};

enum class Access { ReadWrite, ReadOnly, WriteOnly };

// Identity of an open file, so that one file reached under two names is recognised.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The only seam between the program and the outside world. PosixPlatform talks to
// the operating system; MemoryPlatform lets tests feed the console, fill a device
// or refuse a write without a terminal or a full disk.
class Platform {
  public:
    virtual ~Platform() = default;

    // One read of at most `capacity` raw bytes. On a terminal it delivers at most one
    // typed line and presents its line end as CR LF; a typed line too long for
    // `capacity` arrives as a full read whose last byte is not a line feed. A call
    // interrupted by a signal is retried, never reported.
    virtual Transfer read(Handle handle, char* buffer, std::size_t capacity) = 0;

    // Writes all `count` bytes, or fails; `count` of the result tells how many went out.
    virtual Transfer write(Handle handle, const char* bytes, std::size_t count) = 0;

    virtual bool isTerminal(Handle handle) = 0;

    // Opens a disk file that must exist. Only a regular file is a disk file: a FIFO, a
    // socket or a device reached under a file name is refused as AccessDenied, so that
    // naming one can neither block the open nor feed the reader without end.
    virtual Opened openExisting(const std::string& path, Access access) = 0;
    // Creates a file that must not exist yet; never follows a link at that name.
    virtual Opened createNew(const std::string& path, Access access) = 0;
    virtual std::optional<FileIdentity> identity(Handle handle) = 0;

    // Opens a device by its platform path, such as /dev/null or a serial line, without
    // waiting for the device to become ready. A platform that knows no devices of its
    // own opens the path as it would open a file.
    virtual Opened openDevice(const std::string& path, Access access) {
        return openExisting(path, access);
    }
    // The identity of the file a path reaches now, following links; none when nothing
    // is there (or the platform cannot tell).
    virtual std::optional<FileIdentity> identityOf(const std::string& path) {
        (void)path;
        return std::nullopt;
    }

    virtual Failure close(Handle handle) = 0;
};

}  // namespace zarn::platform
