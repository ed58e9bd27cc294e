#include "platform/BrowserPlatform.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

// The worker's side (web/imports.js). A terminal read gives the number of bytes of one
// typed line, its line end a line feed; 0 is the end of data (Ctrl+D at the start of a
// line), -1 an interrupt (Ctrl+C). It returns once a line is there: the worker waits
// for it, or, where the page cannot share memory with the worker, the program is
// suspended meanwhile.
extern "C" {
int zarn_terminal_read(char* buffer, int capacity);
void zarn_terminal_write(const char* bytes, int count);
// A file the program created is complete.
void zarn_file_closed(const char* name);
// The program opens an existing file: the worker notes it as the input of what follows.
void zarn_file_opened(const char* name);
// The program opens a held file: the worker puts its bytes back first.
void zarn_file_wanted(const char* name);
}

namespace zarn::platform {

namespace {

// A terminal line never holds more than this, as on Linux.
constexpr std::size_t kTerminalChunk = 4096;
// The longest name one folder entry takes, as on Linux file systems.
constexpr std::size_t kNameLimit = 255;
constexpr std::size_t kMaxOpen = 1024;
const std::string kNullDevice = "/dev/null";

bool isConsole(Handle handle) {
    return handle == kStandardInput || handle == kStandardOutput || handle == kStandardError;
}

// How a name fares in a folder that holds files only, as the POSIX platform would fare
// in an empty working directory: "." and ".." are directories, a name with a slash
// reaches into a directory that does not exist.
enum class NameKind { File, Directory, Missing, Invalid };

NameKind kindOf(const std::string& name) {
    if (name.find('\0') != std::string::npos || name.size() > kNameLimit) {
        return NameKind::Invalid;
    }
    if (name == "." || name == "..") return NameKind::Directory;
    if (name.empty() || name.find('/') != std::string::npos) return NameKind::Missing;
    return NameKind::File;
}

}  // namespace

void BrowserPlatform::File::store(std::size_t offset, const char* bytes, std::size_t count) {
    const std::size_t end = offset + count;
    while (blocks.size() * kBlock < end) {
        blocks.push_back(std::unique_ptr<char[]>(new char[kBlock]));
    }
    // A write past the end leaves a gap of zero bytes, as a file system does.
    for (std::size_t at = size; at < offset; ++at) blocks[at / kBlock][at % kBlock] = 0;
    while (count > 0) {
        const std::size_t within = offset % kBlock;
        const std::size_t part = std::min(count, kBlock - within);
        std::memcpy(blocks[offset / kBlock].get() + within, bytes, part);
        offset += part;
        bytes += part;
        count -= part;
    }
    size = std::max(size, end);
}

void BrowserPlatform::File::load(std::size_t offset, char* bytes, std::size_t count) const {
    while (count > 0) {
        const std::size_t within = offset % kBlock;
        const std::size_t part = std::min(count, kBlock - within);
        std::memcpy(bytes, blocks[offset / kBlock].get() + within, part);
        offset += part;
        bytes += part;
        count -= part;
    }
}

Transfer BrowserPlatform::read(Handle handle, char* buffer, std::size_t capacity) {
    if (handle == kStandardInput) {
        if (capacity == 0) return {};
        // Presented as the POSIX platform presents a terminal: a lone line feed becomes
        // CR LF, and each read delivers at most one line, a long one cut at the capacity.
        if (pending_.empty()) {
            std::array<char, kTerminalChunk> typed{};
            const int got = zarn_terminal_read(typed.data(), static_cast<int>(typed.size()));
            if (got < 0) throw Interrupted{};
            if (got == 0) return {};
            for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
                const char c = typed[i];
                if (c == '\n' && !lastWasReturn_) pending_ += '\r';
                pending_ += c;
                lastWasReturn_ = c == '\r';
            }
        }
        const std::size_t lineEnd = pending_.find('\n');
        const std::size_t lineLength = lineEnd == std::string::npos ? pending_.size() : lineEnd + 1;
        const std::size_t count = std::min(capacity, lineLength);
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return {count, Failure::None};
    }
    const auto found = connections_.find(handle);
    if (found == connections_.end()) return {0, Failure::Other};
    Connection& connection = found->second;
    if (connection.access == Access::WriteOnly) return {0, Failure::Other};
    if (!connection.file) return {};
    const File& file = *connection.file;
    const std::size_t available =
        connection.position < file.size ? file.size - connection.position : 0;
    const std::size_t count = std::min(capacity, available);
    file.load(connection.position, buffer, count);
    connection.position += count;
    return {count, Failure::None};
}

Transfer BrowserPlatform::write(Handle handle, const char* bytes, std::size_t count) {
    if (handle == kStandardOutput || handle == kStandardError) {
        // Both streams go to the one terminal, in the order written.
        if (count > 0) zarn_terminal_write(bytes, static_cast<int>(count));
        return {count, Failure::None};
    }
    const auto found = connections_.find(handle);
    if (found == connections_.end()) return {0, Failure::Other};
    Connection& connection = found->second;
    if (connection.access == Access::ReadOnly) return {0, Failure::Other};
    if (connection.file) {
        // The page's memory is the folder's disk: when the browser gives no more, the
        // write fails as on a full disk, and the program reports it in its own words.
        try {
            connection.file->store(connection.position, bytes, count);
        } catch (const std::bad_alloc&) {
            return {0, Failure::NoSpace};
        }
    }
    connection.position += count;
    return {count, Failure::None};
}

bool BrowserPlatform::isTerminal(Handle handle) {
    return isConsole(handle);
}

Opened BrowserPlatform::connect(Connection connection) {
    if (connections_.size() >= kMaxOpen) return {-1, Failure::TooManyOpen};
    const Handle handle = nextHandle_++;
    connections_.emplace(handle, std::move(connection));
    return {handle, Failure::None};
}

Opened BrowserPlatform::openExisting(const std::string& path, Access access) {
    if (path == kNullDevice) return {-1, Failure::AccessDenied};  // not a disk file
    switch (kindOf(path)) {
        case NameKind::Invalid:
            return {-1, Failure::InvalidArgument};
        case NameKind::Directory:
            return {-1, Failure::AccessDenied};
        case NameKind::Missing:
            return {-1, Failure::NoSuchFile};
        case NameKind::File:
            break;
    }
    const auto found = files_.find(path);
    if (found == files_.end()) return {-1, Failure::NoSuchFile};
    const std::shared_ptr<File> file = found->second;
    if (file->held) zarn_file_wanted(path.c_str());
    if (file->held) return {-1, Failure::NoSpace};
    const Opened opened = connect({file, access, 0, {}});
    if (opened.failure == Failure::None) zarn_file_opened(path.c_str());
    return opened;
}

Opened BrowserPlatform::createNew(const std::string& path, Access access) {
    if (path == kNullDevice) return {-1, Failure::Exists};
    switch (kindOf(path)) {
        case NameKind::Invalid:
            return {-1, Failure::InvalidArgument};
        case NameKind::Directory:
            return {-1, Failure::Exists};
        case NameKind::Missing:
            return {-1, Failure::NoSuchFile};
        case NameKind::File:
            break;
    }
    if (files_.contains(path)) return {-1, Failure::Exists};
    if (connections_.size() >= kMaxOpen) return {-1, Failure::TooManyOpen};
    auto file = std::make_shared<File>();
    file->inode = nextInode_++;
    files_.emplace(path, file);
    return connect({file, access, 0, path});
}

std::optional<FileIdentity> BrowserPlatform::identity(Handle handle) {
    const auto found = connections_.find(handle);
    if (found == connections_.end() || !found->second.file) return std::nullopt;
    return FileIdentity{1, found->second.file->inode};
}

Opened BrowserPlatform::openDevice(const std::string& path, Access access) {
    // No serial line or printer is there to reach.
    if (path != kNullDevice) return {-1, Failure::NoSuchFile};
    return connect({nullptr, access, 0, {}});
}

std::optional<FileIdentity> BrowserPlatform::identityOf(const std::string& path) {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return FileIdentity{1, found->second->inode};
}

Failure BrowserPlatform::close(Handle handle) {
    const auto found = connections_.find(handle);
    if (found == connections_.end()) return Failure::Other;
    closeConnection(found);
    return Failure::None;
}

void BrowserPlatform::closeConnection(std::map<Handle, Connection>::iterator connection) {
    const std::string created = std::move(connection->second.createdName);
    connections_.erase(connection);
    if (!created.empty()) zarn_file_closed(created.c_str());
}

void BrowserPlatform::endRun() {
    while (!connections_.empty()) closeConnection(connections_.begin());
    pending_.clear();
    lastWasReturn_ = false;
}

BrowserPlatform::File& BrowserPlatform::makeFile(const std::string& name, std::size_t size) {
    auto file = std::make_shared<File>();
    file->inode = nextInode_++;
    file->blocks.resize((size + File::kBlock - 1) / File::kBlock);
    for (auto& block : file->blocks) block.reset(new char[File::kBlock]);
    file->size = size;
    File& made = *file;
    files_[name] = std::move(file);
    return made;
}

BrowserPlatform::File* BrowserPlatform::find(const std::string& name) {
    const auto found = files_.find(name);
    return found == files_.end() ? nullptr : found->second.get();
}

bool BrowserPlatform::restore(File& file) {
    if (!file.held) return true;
    std::vector<std::unique_ptr<char[]>> blocks;
    try {
        blocks.resize((file.size + File::kBlock - 1) / File::kBlock);
        for (auto& block : blocks) block.reset(new char[File::kBlock]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    file.blocks = std::move(blocks);
    file.held = false;
    return true;
}

bool BrowserPlatform::hold(const std::string& name) {
    const auto found = files_.find(name);
    if (found == files_.end()) return false;
    // The folder's reference is the only one unless a connection has the file open.
    if (found->second.use_count() > 1) return false;
    found->second->blocks.clear();
    found->second->blocks.shrink_to_fit();
    found->second->held = true;
    return true;
}

}  // namespace zarn::platform
