#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zarn::convert {

// Which file a name reaches: two names of one file (a hard link, a symbolic link, another
// path) have the same identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` reaches now, following links; nothing when nothing is there.
std::optional<FileIdentity> identityOf(const std::string& path);

// An input, opened for reading only when it is a regular file. The name is first opened
// without opening the file itself (O_PATH): a FIFO, a device or a socket is refused before
// anything could block on it, rewind a tape or read without end. The descriptor then reads
// that very file, so the file that was checked is the file that is converted. Throws
// ConversionFailure about the input.
//
// The name "-" is standard input. A regular file there is read as it stands; anything else
// (a pipe) is first copied whole into an unnamed temporary file, since decoders look at an
// image's start before they read on, up to kStandardInputLimit bytes.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }
    const FileIdentity& identity() const { return identity_; }
    off_t size() const { return size_; }

    static constexpr off_t kStandardInputLimit = off_t{1} << 30;

  private:
    void openStandardInput();

    int fd_ = -1;
    FileIdentity identity_;
    off_t size_ = 0;
};

}  // namespace zarn::convert
