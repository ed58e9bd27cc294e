#include "platform/PosixPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace zarn::platform {

namespace {

// A terminal in canonical mode never hands over more than this in one line.
constexpr std::size_t kTerminalChunk = 4096;

Failure failureOf(int error, bool creating) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Failure::NoSuchFile;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return Failure::AccessDenied;
        case EEXIST:
            return Failure::Exists;
        case ELOOP:
            // An exclusive create refuses a symbolic link at the name: something is there.
            return creating ? Failure::Exists : Failure::Other;
        case EMFILE:
        case ENFILE:
            return Failure::TooManyOpen;
        case EINVAL:
        case ENAMETOOLONG:
            return Failure::InvalidArgument;
        case ENOSPC:
        case EDQUOT:
            return Failure::NoSpace;
        case EIO:
            return Failure::IoError;
        default:
            return Failure::Other;
    }
}

int accessFlags(Access access) {
    switch (access) {
        case Access::ReadOnly:
            return O_RDONLY;
        case Access::WriteOnly:
            return O_WRONLY;
        case Access::ReadWrite:
            break;
    }
    return O_RDWR;
}

Transfer readRaw(Handle handle, char* buffer, std::size_t capacity) {
    while (true) {
        const ssize_t got = ::read(handle, buffer, capacity);
        if (got >= 0) return {static_cast<std::size_t>(got), Failure::None};
        if (errno != EINTR) return {0, failureOf(errno, false)};
    }
}

Opened openPath(const std::string& path, int flags, bool creating) {
    // The name goes to the system as a C string: an embedded zero byte would quietly
    // name a different file.
    if (path.find('\0') != std::string::npos) return {-1, Failure::InvalidArgument};
    while (true) {
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0) return {fd, Failure::None};
        if (errno != EINTR) return {-1, failureOf(errno, creating)};
    }
}

// Opens without waiting: a FIFO would wait for its other end, a serial line for its
// carrier. Neither may become our controlling terminal. Once open, reads and writes
// wait again as usual.
// `unreachable` is the reason given for a name with nothing behind it that answers: a
// socket, a FIFO that nobody reads, a device without its hardware.
Opened openWithoutWaiting(const std::string& path, Access access, Failure unreachable) {
    if (path.find('\0') != std::string::npos) return {-1, Failure::InvalidArgument};
    const int openFlags = accessFlags(access) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    while ((fd = ::open(path.c_str(), openFlags)) < 0) {
        if (errno == EINTR) continue;
        if (errno == ENXIO || errno == ENODEV) return {-1, unreachable};
        return {-1, failureOf(errno, false)};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return {-1, Failure::Other};
    }
    return {fd, Failure::None};
}

}  // namespace

PosixPlatform::PosixPlatform() {
    // A standard stream that whoever started the program left closed would give its
    // number to the first file the program opens, and a fault report or a console record
    // would then be written into the user's image. The null device holds the number
    // instead, opened the other way round, so every call on the stream still fails as on
    // a closed one.
    for (const Handle handle : {kStandardInput, kStandardOutput, kStandardError}) {
        if (::fcntl(handle, F_GETFD) != -1 || errno != EBADF) continue;
        const int held =
            ::open("/dev/null", (handle == kStandardInput ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (held >= 0 && held != handle) {
            ::dup2(held, handle);
            ::close(held);
        }
    }
}

Transfer PosixPlatform::read(Handle handle, char* buffer, std::size_t capacity) {
    if (capacity == 0) return {};
    if (!isTerminal(handle)) return readRaw(handle, buffer, capacity);

    TerminalInput& input = terminals_[handle];
    if (input.pending.empty()) {
        std::array<char, kTerminalChunk> typed{};
        const Transfer got = readRaw(handle, typed.data(), typed.size());
        if (got.failure != Failure::None || got.count == 0) return got;  // Ctrl+D: end of data
        input.pending.reserve(got.count + 8);
        for (std::size_t i = 0; i < got.count; ++i) {
            const char c = typed[i];
            if (c == '\n' && !input.lastWasReturn) input.pending += '\r';
            input.pending += c;
            input.lastWasReturn = c == '\r';
        }
    }

    // One line per read, as a console user types them. A line longer than the caller
    // can take fills the read exactly and leaves its end for the next one, so the
    // caller sees a full read that does not end in a line feed.
    const std::size_t lineEnd = input.pending.find('\n');
    const std::size_t lineLength =
        lineEnd == std::string::npos ? input.pending.size() : lineEnd + 1;
    const std::size_t count = std::min(capacity, lineLength);
    std::memcpy(buffer, input.pending.data(), count);
    input.pending.erase(0, count);
    return {count, Failure::None};
}

Transfer PosixPlatform::write(Handle handle, const char* bytes, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t put = ::write(handle, bytes + sent, count - sent);
        if (put < 0) {
            if (errno == EINTR) continue;
            return {sent, failureOf(errno, false)};
        }
        if (put == 0) return {sent, Failure::Other};
        sent += static_cast<std::size_t>(put);
    }
    return {sent, Failure::None};
}

bool PosixPlatform::isTerminal(Handle handle) {
    const auto known = terminalStatus_.find(handle);
    if (known != terminalStatus_.end()) return known->second;
    const bool terminal = ::isatty(handle) == 1;
    terminalStatus_.emplace(handle, terminal);
    return terminal;
}

Opened PosixPlatform::openExisting(const std::string& path, Access access) {
    const Opened opened = openWithoutWaiting(path, access, Failure::AccessDenied);
    if (opened.failure != Failure::None) return opened;
    // A directory opens for reading like a file, yet holds no records to read. A FIFO,
    // a socket or a device under a file name could stall the reader or feed it without
    // end (/dev/zero holds no line end at all); the device names reach devices.
    struct stat status {};
    if (::fstat(opened.handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened.handle);
        return {-1, Failure::AccessDenied};
    }
    return opened;
}

Opened PosixPlatform::openDevice(const std::string& path, Access access) {
    return openWithoutWaiting(path, access, Failure::NoSuchFile);
}

std::optional<FileIdentity> PosixPlatform::identityOf(const std::string& path) {
    struct stat status {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

Opened PosixPlatform::createNew(const std::string& path, Access access) {
    // Exclusive and without following a link, so an existing file or whatever a link
    // points to is never touched.
    return openPath(path, accessFlags(access) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, true);
}

std::optional<FileIdentity> PosixPlatform::identity(Handle handle) {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

Failure PosixPlatform::close(Handle handle) {
    terminals_.erase(handle);
    terminalStatus_.erase(handle);  // the number may come back for another file
    if (::close(handle) == 0) return Failure::None;
    // The descriptor is released even when close reports an interruption.
    if (errno == EINTR) return Failure::None;
    return failureOf(errno, false);
}

}  // namespace zarn::platform
