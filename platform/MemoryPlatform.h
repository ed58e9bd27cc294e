#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace zarn::platform {

// An in-memory platform for tests: a scripted console, captured output streams and a
// small file system whose files can be made to fail on purpose.
class MemoryPlatform final : public Platform {
  public:
    // What a test can make one file do wrong.
    struct FileFaults {
        std::size_t spaceLimit = static_cast<std::size_t>(-1);  // bytes the device holds
        Failure writeFailure = Failure::None;                   // every write fails so
        Failure readFailure = Failure::None;                    // every read fails so
        // The byte from which on reads and writes meet their failure: the bytes before it
        // (a readable stretch, the blocks that went out before a bad sector) still pass.
        std::size_t failureOffset = 0;
        Failure closeFailure = Failure::None;
        Failure openFailure = Failure::None;  // every open of this name fails so
        // Calls that a signal interrupts first; like the real platform, this one retries
        // them, so the caller never sees them.
        int interruptedReads = 0;
        int interruptedWrites = 0;
        int interruptedOpens = 0;
        int interruptedCloses = 0;
    };

    struct File {
        std::string bytes;
        bool readOnly = false;   // opens for writing are refused
        bool directory = false;  // every open is refused
        bool device = false;     // opened as a device only; refused under a file name
        std::uint64_t inode = 0;
        FileFaults faults;
    };

    MemoryPlatform();

    // --- console -------------------------------------------------------------
    // Standard input as one byte stream (a pipe or a redirected file).
    void setInput(std::string bytes);
    // Standard input as a terminal: each read delivers at most one of these lines.
    // A line given without its line end reaches the program as typed (end of input
    // mid-line).
    void setTerminalLines(std::deque<std::string> lines);
    void setOutputTerminal(bool terminal) { outputTerminal_ = terminal; }
    std::string& standardOutput() { return stdout_; }
    std::string& standardError() { return stderr_; }
    // A failure for every write to standard output or standard error.
    Failure consoleWriteFailure = Failure::None;
    // The faults that every file created from now on starts with; an openFailure here
    // refuses the creation itself (a protected directory, a name the system refuses),
    // and nothing is created.
    FileFaults newFileFaults;

    // --- file system -----------------------------------------------------------
    File& addFile(const std::string& path, std::string bytes = {});
    File& addDirectory(const std::string& path);
    // A device at a platform path (a serial line, a printer); /dev/null is always there.
    File& addDevice(const std::string& path, std::string bytes = {});
    void addLink(const std::string& alias, const std::string& target);  // a second name
    File* find(const std::string& path);
    bool exists(const std::string& path) { return find(path) != nullptr; }
    std::size_t openHandles() const { return handles_.size(); }
    std::size_t maxOpenHandles = 64;

    // --- Platform --------------------------------------------------------------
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
    struct OpenFile {
        std::shared_ptr<File> file;
        Access access = Access::ReadWrite;
        std::size_t position = 0;
        bool null = false;  // the null device
    };

    Opened connect(const std::shared_ptr<File>& file, Access access, bool null);
    std::shared_ptr<File> lookup(const std::string& path);
    Opened open(const std::shared_ptr<File>& file, Access access);

    bool inputTerminal_ = false;
    bool outputTerminal_ = false;
    std::string input_;
    std::size_t inputPosition_ = 0;
    std::deque<std::string> terminalLines_;
    std::string stdout_;
    std::string stderr_;
    std::map<std::string, std::shared_ptr<File>> files_;
    std::map<Handle, OpenFile> handles_;
    Handle nextHandle_ = 3;
    std::uint64_t nextInode_ = 1;
};

}  // namespace zarn::platform
