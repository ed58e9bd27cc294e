#pragma once

#include <map>
#include <string>

#include "platform/Platform.h"

namespace zarn::platform {

// The platform over POSIX file descriptors. Terminal reads deliver one typed line
// with its line feed presented as CR LF; interrupted calls are retried.
class PosixPlatform final : public Platform {
  public:
    PosixPlatform();

    Transfer read(Handle handle, char* buffer, std::size_t capacity) override;
    Transfer write(Handle handle, const char* bytes, std::size_t count) override;
    bool isTerminal(Handle handle) override;
    Opened openExisting(const std::string& path, Access access) override;
    Opened createNew(const std::string& path, Access access) override;
    std::optional<FileIdentity> identity(Handle handle) override;
    Opened openDevice(const std::string& path, Access access) override;
    std::optional<FileIdentity> identityOf(const std::string& path) override;
    Failure close(Handle handle) override;

  private:
    // What a terminal has delivered to us and the program has not taken yet: the rest
    // of a line too long for the last read, or lines typed ahead in raw mode. Lone
    // line feeds are already turned into CR LF here.
    struct TerminalInput {
        std::string pending;
        bool lastWasReturn = false;  // the last byte read was a CR, so a LF after it is kept
    };

    std::map<Handle, TerminalInput> terminals_;
    // Whether each handle is a terminal: every read needs the answer, and asking the
    // system once per handle spares a call per block of a large image.
    std::map<Handle, bool> terminalStatus_;
};

}  // namespace zarn::platform
