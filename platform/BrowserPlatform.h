#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace zarn::platform {

// Thrown out of a console read when the person at the page's terminal presses Ctrl+C:
// the program ends at once, as a terminal's interrupt ends it, without its end steps.
struct Interrupted {};

// The platform inside a web page, where the program runs in a worker of its own. The
// console is the page's terminal: what the program writes goes to the page as it stands,
// and a read waits until the terminal hands over a typed line. Files live in one
// in-memory folder that the page fills and reads; the only device is the null device.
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
        // The page keeps the bytes in a form of its own and puts them back on demand (a
        // reduced picture takes a byte a pixel instead of forty): the name, the size and
        // the identity stay, and an open brings the bytes back before it connects.
        bool held = false;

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

    // The folder, for the page. A file made there replaces one of the same name (a
    // connection the program holds keeps the old bytes); its `size` bytes are zero until
    // the page fills its blocks. Throws std::bad_alloc when the memory runs out.
    File& makeFile(const std::string& name, std::size_t size);
    File* find(const std::string& name);
    void removeFile(const std::string& name) { files_.erase(name); }
    // Gives a held file its blocks back, for the page to fill; false when the memory is
    // short (the file stays held).
    bool restore(File& file);
    // Lets go of a file's bytes, which the page keeps: false while the program has it open.
    bool hold(const std::string& name);

    // The end of one run of the program, as the end of a process: whatever it left open
    // is closed (a file it created counts as complete), and lines typed but not taken are
    // gone with it.
    void endRun();

  private:
    struct Connection {
        std::shared_ptr<File> file;  // none: the null device
        Access access = Access::ReadWrite;
        std::size_t position = 0;
        std::string createdName;  // a file the program created: shown once it is closed
    };

    Opened connect(Connection connection);
    void closeConnection(std::map<Handle, Connection>::iterator connection);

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
