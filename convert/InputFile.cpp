#include "convert/InputFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "convert/Failure.h"
#include "convert/Options.h"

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

int copyOfStandardInput() {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) refuseOpen(errno);
    if (S_ISREG(status.st_mode)) {
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) refuseOpen(errno);
        return fd;
    }
    const char* base = std::getenv("TMPDIR");
    const std::string directory = base != nullptr && *base != '\0' ? base : "/tmp";
    Descriptor file{::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
    if (file.fd < 0) file.fd = ::memfd_create("zarn-convert-input", MFD_CLOEXEC);
    if (file.fd < 0) refuse("cannot keep it for reading: " + describeErrno(errno));
    std::vector<char> block(std::size_t{1} << 16);
    off_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuse("cannot read it: " + describeErrno(errno));
        if (got == 0) break;
        copied += got;
        if (copied > InputFile::kStandardInputLimit) {
            refuse("holds more than 1 GiB; name a file instead");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote =
                ::write(file.fd, block.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) refuse("cannot keep it for reading: " + describeErrno(errno));
            done += wrote;
        }
    }
    return file.release();
}

// Standard input as a file that can be read from any offset: the descriptor itself when it
// is a regular file, else a copy of all it holds. Made once, on the first call, since a
// pipe can be read only once and --palette all reads the input once for every palette;
// later calls get a new descriptor of the same file, or the same failure again.
int standardInputFile() {
    static std::mutex mutex;
    static int kept = -1;
    static std::optional<ConversionFailure> failure;
    std::lock_guard lock(mutex);
    if (failure) throw *failure;
    if (kept < 0) {
        try {
            kept = copyOfStandardInput();
        } catch (const ConversionFailure& refusal) {
            failure = refusal;
            throw;
        }
    }
    const int fd = ::fcntl(kept, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) refuseOpen(errno);
    return fd;
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

InputFile::InputFile(const std::string& path) {
    if (path == kStandardStream) {
        openStandardInput();
        return;
    }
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

void InputFile::openStandardInput() {
    Descriptor file{standardInputFile()};
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) refuseOpen(errno);
    if (status.st_size == 0) refuse("empty file");
    identity_ = {status.st_dev, status.st_ino};
    size_ = status.st_size;
    fd_ = file.release();
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarn::convert
