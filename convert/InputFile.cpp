#include "convert/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "convert/Failure.h"

namespace zarn::convert {
namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, reason);
}

[[noreturn]] void refuseOpen(int error) {
    refuse(error == ENOENT ? "no such file" : "cannot read it: " + describeErrno(error));
}

// A descriptor that closes itself, for the steps that may fail.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

InputFile::InputFile(const std::string& path) {
    Descriptor name{::open(path.c_str(), O_PATH | O_CLOEXEC)};
    if (name.fd < 0) refuseOpen(errno);
    struct stat status {};
    if (::fstat(name.fd, &status) != 0) refuseOpen(errno);
    if (S_ISDIR(status.st_mode)) refuse("is a directory");
    if (!S_ISREG(status.st_mode)) {
        refuse(std::string("is ") + kindOf(status.st_mode) + ", not a regular file");
    }
    // Reopened through the descriptor of the name, which reaches the file that was
    // checked even if the name is given to another one meanwhile.
    Descriptor file{::open(("/proc/self/fd/" + std::to_string(name.fd)).c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // No /proc here: open the name again, and take it only if it is still that file.
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (file.fd < 0) refuseOpen(errno);
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) refuseOpen(errno);
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        refuse("changed while it was being opened");
    }
    if (opened.st_size == 0) refuse("empty file");
    identity_ = {opened.st_dev, opened.st_ino};
    size_ = opened.st_size;
    fd_ = file.release();
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarn::convert
