#include "convert/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "convert/Failure.h"

namespace zarn::convert {
namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw ConversionFailure(FailedFile::Output, reason);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

std::string temporaryName() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return ".zarn-convert-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(random() % 1000000) + ".tmp";
}

// Gives the file its final name unless that name is taken: one atomic step where the file
// system offers it, else a hard link, which fails just as atomically on an existing name.
int placeWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

OutputFile::OutputFile(const std::string& destination, Cleanup& cleanup)
    : destination_(destination), cleanup_(cleanup) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = directoryOf(destination) + temporaryName();
        fd_ = cleanup_.createFile(temporary_, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            const std::string reason = describeErrno(errno);
            const std::string directory = directoryOf(destination);
            fail("cannot write in " + (directory.empty() ? "." : directory) + ": " + reason);
        }
    }
    if (fd_ < 0) fail("cannot find a free temporary name next to it");
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) cleanup_.remove(temporary_);
}

void OutputFile::copyFrom(const std::string& path) {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) fail("cannot read zarn's output: " + describeErrno(errno));
    char block[1 << 16];
    for (;;) {
        ssize_t got = ::read(source, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(source);
            fail("cannot read zarn's output: " + describeErrno(error));
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(fd_, block + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                const int error = errno;
                ::close(source);
                fail("cannot write it: " + describeErrno(error));
            }
            done += wrote;
        }
    }
    ::close(source);
}

void OutputFile::commit(bool replace) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write it: " + describeErrno(errno));
    const int placed = cleanup_.place(temporary_, [&] {
        return replace ? ::rename(temporary_.c_str(), destination_.c_str())
                       : placeWithoutReplacing(temporary_, destination_);
    });
    if (placed != 0) {
        if (errno == EEXIST) fail("already exists (use --force to replace it)");
        fail("cannot give it its name: " + describeErrno(errno));
    }
    committed_ = true;
}

void checkOutputFree(const std::string& destination, bool replace) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) fail("is a directory");
    if (!replace) fail("already exists (use --force to replace it)");
}

}  // namespace zarn::convert
