#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace zarn::platform {

// Thrown out of a console read when the person at the page's terminal presses Ctrl+C:
// the program ends at once, as a terminal's interrupt ends it, without its end steps.
struct Interrupted {};

// The platform inside a web page. The console is the page's terminal: what the program
// writes goes to the page as it stands, and a read waits (the whole program is suspended
// meanwhile) until the terminal hands over a typed line. Files live in one in-memory
// folder that the page fills and reads; the only device is the null device.
class BrowserPlatform final : public Platform {
  public:
    // A file's bytes, in blocks that never move: a growing file of tens of megabytes is
    // neither copied nor cleared as it grows, which in a web page costs more than the
    // conversion that writes it.
    struct File {
        static constexpr std::size_t kBlock = std::size_t{1} << 20;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::size_t size = 0;
        std::uint64_t inode = 0;

        void store(std::size_t offset, const char* bytes, std::size_t count);
        void load(std::size_t offset, char* bytes, std::size_t count) const;
    };

    Transfer read(Handle handle, char* buffer, std::size_t capacity) override;
    Transfer write(Handle handle, const char* bytes, std::size_t count) override;
    bool isTerminal(Handle handle) override;
    Opened openExisting(const std::string& path, Access access) override;
    Opened createNew(const std::string& path, Access access) override;
    std::optional<FileIdentity> identity(Handle handle) override;
    Opened openDevice(const std::string& path, Access access) override;
    std::optional<FileIdentity> identityOf(const std::string& path) override;
    Failure close(Handle handle) override;

    // The folder, for the page: a file put there replaces one of the same name (a
    // connection the program holds keeps the old bytes).
    void addFile(const std::string& name, const char* bytes, std::size_t count);
    const File* find(const std::string& name) const;
    void removeFile(const std::string& name) { files_.erase(name); }

  private:
    struct Connection {
        std::shared_ptr<File> file;  // none: the null device
        Access access = Access::ReadWrite;
        std::size_t position = 0;
        std::string createdName;  // a file the program created: shown once it is closed
    };

    Opened connect(Connection connection);

    std::map<std::string, std::shared_ptr<File>> files_;
    std::map<Handle, Connection> connections_;
    Handle nextHandle_ = 3;
    std::uint64_t nextInode_ = 1;
    // What the terminal has delivered and the program has not taken yet, line ends
    // already presented as CR LF.
    std::string pending_;
    bool lastWasReturn_ = false;
};

}  // namespace zarn::platform
