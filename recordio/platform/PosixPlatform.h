#pragma once

#include "recordio/platform/Platform.h"

namespace zarn::platform {

// The platform over POSIX file descriptors. Terminal reads deliver one typed line
// with its line feed presented as CR LF; interrupted calls are retried.
class PosixPlatform final : public Platform {
public:
    Transfer read(Handle handle, char* buffer, std::size_t capacity) override;
    Transfer write(Handle handle, const char* bytes, std::size_t count) override;
    bool isTerminal(Handle handle) override;
    Opened openExisting(const std::string& path, Access access) override;
    Opened createNew(const std::string& path, Access access) override;
    std::optional<FileIdentity> identity(Handle handle) override;
    Failure close(Handle handle) override;

private:
    // A byte held back from a terminal read (the line feed of a line that filled the
    // whole read), delivered first by the next read.
    int heldBack_ = -1;
};

}  // namespace zarn::platform
