/*
 * Keeps files, device entries and console streams in ordinary containers, so reads and writes run
 * without touching the operating system. Paths map to shared File objects, and opening one adds an
 * entry to the handle table with its own access and position. Reads and writes find the File
 * through that entry and apply the faults stored in it before moving bytes. The standard handles
 * bypass the table and work on the scripted input and the captured output strings. Faults and
 * contents belong to the File, so they are seen through every name and handle that shares it.
 */
#include "platform/MemoryPlatform.h"

#include <algorithm>
#include <cstring>

namespace zarn::platform {

namespace {
// Recognised by comparing the path, so no File stands behind it and its connections carry a null
// file pointer.
const char* const kNullDevice = "/dev/null";
}

MemoryPlatform::MemoryPlatform() = default;

void MemoryPlatform::setInput(std::string bytes) {
    inputTerminal_ = false;
    input_ = std::move(bytes);
    inputPosition_ = 0;
}

// Switches standard input over to the lines; a later setInput switches it back to the byte stream.
void MemoryPlatform::setTerminalLines(std::deque<std::string> lines) {
    inputTerminal_ = true;
    terminalLines_ = std::move(lines);
}

// Replaces any entry at that path with a new File and a new inode. Handles and links that already
// share the old File keep it. The File lives on the heap, so the returned reference survives later
// additions to the map.
MemoryPlatform::File& MemoryPlatform::addFile(const std::string& path, std::string bytes) {
    auto file = std::make_shared<File>();
    file->bytes = std::move(bytes);
    file->inode = nextInode_++;
    files_[path] = file;
    return *file;
}

MemoryPlatform::File& MemoryPlatform::addDirectory(const std::string& path) {
    File& file = addFile(path);
    file.directory = true;
    return file;
}

MemoryPlatform::File& MemoryPlatform::addDevice(const std::string& path, std::string bytes) {
    File& file = addFile(path, std::move(bytes));
    file.device = true;
    return file;
}

// Both names share one File, and so one inode and one set of faults. The target is looked up now,
// so it has to be added first; replacing it later leaves the alias on the old File.
void MemoryPlatform::addLink(const std::string& alias, const std::string& target) {
    files_[alias] = lookup(target);
}

std::shared_ptr<MemoryPlatform::File> MemoryPlatform::lookup(const std::string& path) {
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : found->second;
}

MemoryPlatform::File* MemoryPlatform::find(const std::string& path) {
    return lookup(path).get();
}

Transfer MemoryPlatform::read(Handle handle, char* buffer, std::size_t capacity) {
    if (handle == kStandardInput) {
        if (inputTerminal_) {
            if (terminalLines_.empty()) return {};
            // A line longer than the capacity stays at the front with its remainder for the next
            // read. An empty scripted line gives a read of 0 bytes, which means end of data, and
            // the lines after it remain readable.
            std::string& line = terminalLines_.front();
            const std::size_t count = std::min(capacity, line.size());
            std::memcpy(buffer, line.data(), count);
            line.erase(0, count);
            if (line.empty()) terminalLines_.pop_front();
            return {count, Failure::None};
        }
        // The position only advances by what was copied, so the subtraction cannot wrap; at the
        // end it gives 0, the end of data.
        const std::size_t count = std::min(capacity, input_.size() - inputPosition_);
        std::memcpy(buffer, input_.data() + inputPosition_, count);
        inputPosition_ += count;
        return {count, Failure::None};
    }
    const auto open = handles_.find(handle);
    if (open == handles_.end()) return {0, Failure::Other};
    OpenFile& connection = open->second;
    if (connection.null) return {};
    File& file = *connection.file;
    while (file.faults.interruptedReads > 0) --file.faults.interruptedReads;  // retried
    std::size_t available =
        connection.position < file.bytes.size() ? file.bytes.size() - connection.position : 0;
    // With 20 bytes, a failureOffset of 10 and the position at 4, this read gives at most 6 bytes
    // and the one starting at 10 fails. A file that ends before the offset reaches end of data
    // without failing.
    if (file.faults.readFailure != Failure::None) {
        if (connection.position >= file.faults.failureOffset) return {0, file.faults.readFailure};
        available = std::min(available, file.faults.failureOffset - connection.position);
    }
    if (connection.access == Access::WriteOnly) return {0, Failure::AccessDenied};
    const std::size_t count = std::min(capacity, available);
    std::memcpy(buffer, file.bytes.data() + connection.position, count);
    connection.position += count;
    return {count, Failure::None};
}

Transfer MemoryPlatform::write(Handle handle, const char* bytes, std::size_t count) {
    if (handle == kStandardOutput || handle == kStandardError) {
        if (consoleWriteFailure != Failure::None) return {0, consoleWriteFailure};
        (handle == kStandardOutput ? stdout_ : stderr_).append(bytes, count);
        return {count, Failure::None};
    }
    const auto open = handles_.find(handle);
    if (open == handles_.end()) return {0, Failure::Other};
    OpenFile& connection = open->second;
    if (connection.null) return {count, Failure::None};
    File& file = *connection.file;
    while (file.faults.interruptedWrites > 0) --file.faults.interruptedWrites;  // retried
    if (connection.access == Access::ReadOnly) return {0, Failure::AccessDenied};
    // The bytes before the first failing one reach the file, as on a real device.
    std::size_t limit = file.faults.spaceLimit;
    Failure failure = Failure::NoSpace;
    // The lower limit decides which failure is reported. With spaceLimit 100 and an IoError at 40,
    // writing 20 bytes from position 30 stores 10 and returns IoError; with the offset at 100 or
    // above, NoSpace comes first.
    if (file.faults.writeFailure != Failure::None && file.faults.failureOffset < limit) {
        limit = file.faults.failureOffset;
        failure = file.faults.writeFailure;
    }
    const std::size_t room = limit > connection.position ? limit - connection.position : 0;
    const std::size_t written = std::min(room, count);
    if (file.bytes.size() < connection.position + written) {
        file.bytes.resize(connection.position + written);
    }
    std::memcpy(file.bytes.data() + connection.position, bytes, written);
    connection.position += written;
    if (written < count) return {written, failure};
    return {count, Failure::None};
}

bool MemoryPlatform::isTerminal(Handle handle) {
    if (handle == kStandardInput) return inputTerminal_;
    if (handle == kStandardOutput) return outputTerminal_;
    return false;
}

// Handle numbers count up from 3 and are not reused, so a closed handle is no longer found. The
// limit counts table entries only, not the three standard streams.
Opened MemoryPlatform::connect(const std::shared_ptr<File>& file, Access access, bool null) {
    if (handles_.size() >= maxOpenHandles) return {-1, Failure::TooManyOpen};
    const Handle handle = nextHandle_++;
    handles_[handle] = OpenFile{file, access, 0, null};
    return {handle, Failure::None};
}

// The order of the checks decides which failure a caller sees: a missing file first, then its
// scripted failure, then directory and read-only refusals, and last the handle limit in connect.
Opened MemoryPlatform::open(const std::shared_ptr<File>& file, Access access) {
    if (!file) return {-1, Failure::NoSuchFile};
    while (file->faults.interruptedOpens > 0) --file->faults.interruptedOpens;  // retried
    if (file->faults.openFailure != Failure::None) return {-1, file->faults.openFailure};
    if (file->directory) return {-1, Failure::AccessDenied};
    if (file->readOnly && access != Access::ReadOnly) return {-1, Failure::AccessDenied};
    return connect(file, access, false);
}

Opened MemoryPlatform::openExisting(const std::string& path, Access access) {
    // Only regular files open under a file name, as on the real platform.
    if (path == kNullDevice) return {-1, Failure::AccessDenied};
    const auto file = lookup(path);
    if (file && file->device) return {-1, Failure::AccessDenied};
    return open(file, access);
}

Opened MemoryPlatform::openDevice(const std::string& path, Access access) {
    if (path == kNullDevice) return connect(nullptr, access, true);
    return open(lookup(path), access);
}

std::optional<FileIdentity> MemoryPlatform::identityOf(const std::string& path) {
    const auto file = lookup(path);
    if (!file) return std::nullopt;
    return FileIdentity{1, file->inode};
}

Opened MemoryPlatform::createNew(const std::string& path, Access access) {
    if (path.empty()) return {-1, Failure::NoSuchFile};
    if (lookup(path) || path == kNullDevice) return {-1, Failure::Exists};
    if (newFileFaults.openFailure != Failure::None) return {-1, newFileFaults.openFailure};
    // Checked before addFile, although connect checks it too, because a refusal there would leave
    // an empty file behind.
    if (handles_.size() >= maxOpenHandles) return {-1, Failure::TooManyOpen};
    File& file = addFile(path);
    // A copy, so later changes to newFileFaults do not affect this file.
    file.faults = newFileFaults;
    while (file.faults.interruptedOpens > 0) --file.faults.interruptedOpens;  // retried
    return connect(lookup(path), access, false);
}

std::optional<FileIdentity> MemoryPlatform::identity(Handle handle) {
    const auto open = handles_.find(handle);
    if (open == handles_.end() || open->second.null) return std::nullopt;
    return FileIdentity{1, open->second.file->inode};
}

Failure MemoryPlatform::close(Handle handle) {
    const auto open = handles_.find(handle);
    if (open == handles_.end()) return Failure::Other;
    if (!open->second.null) {
        int& interrupted = open->second.file->faults.interruptedCloses;
        while (interrupted > 0) --interrupted;  // retried
    }
    // Taken before the erase, which may destroy the File if this entry held its last reference.
    // The handle is gone even when a failure is returned, so a second close gives Other.
    const Failure failure =
        open->second.null ? Failure::None : open->second.file->faults.closeFailure;
    handles_.erase(open);
    return failure;
}

}  // namespace zarn::platform
