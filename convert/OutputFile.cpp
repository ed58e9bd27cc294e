#include "convert/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "convert/Failure.h"
#include "convert/Options.h"

namespace zarn::convert {
namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw ConversionFailure(FailedFile::Output, reason);
}

[[noreturn]] void failIsInput() {
    fail("is the input file; an input is never replaced, not even with --force");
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

// Links an unnamed file to `name`; fails with EEXIST when the name is taken.
int linkDescriptor(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -1;
    // No /proc: the descriptor itself, which needs more rights than most users have.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

// Whether the system refused O_TMPFILE itself, rather than the directory or the rights.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

OutputFile::OutputFile(const std::string& destination, Cleanup& cleanup)
    : destination_(destination), directory_(directoryOf(destination)), cleanup_(cleanup) {
    if (destination == kStandardStream) {
        fd_ = STDOUT_FILENO;
        standardOutput_ = true;
        return;
    }
    const std::string shown = directory_.empty() ? "." : directory_;
    fd_ = ::open(shown.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (!noUnnamedFiles(errno)) fail("cannot write in " + shown + ": " + describeErrno(errno));
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string name = directory_ + temporaryName();
        const int made = cleanup_.create(name, [&] {
            return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
        if (made >= 0) {
            fd_ = made;
            temporary_ = name;
        } else if (errno != EEXIST) {
            fail("cannot write in " + shown + ": " + describeErrno(errno));
        }
    }
    if (fd_ < 0) fail("cannot find a free temporary name next to it");
}

OutputFile::~OutputFile() {
    if (standardOutput_) return;
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) cleanup_.remove(temporary_);
}

void OutputFile::giveName(bool replace) {
    if (!replace && temporary_.empty()) {
        if (linkDescriptor(fd_, destination_) == 0) return;
    } else {
        // Replacing takes a name of its own first: a rename is the one step that puts a
        // file in the place of another.
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            const std::string name = directory_ + temporaryName();
            if (cleanup_.create(name, [&] { return linkDescriptor(fd_, name); }) == 0) {
                temporary_ = name;
            } else if (errno != EEXIST || attempt == 100) {
                fail("cannot give it its name: " + describeErrno(errno));
            }
        }
        const int placed = cleanup_.place(temporary_, [&] {
            return replace ? ::rename(temporary_.c_str(), destination_.c_str())
                           : placeWithoutReplacing(temporary_, destination_);
        });
        if (placed == 0) {
            temporary_.clear();
            return;
        }
    }
    if (errno == EEXIST) fail("already exists (use --force to replace it)");
    fail("cannot give it its name: " + describeErrno(errno));
}

std::int64_t OutputFile::size() const {
    struct stat status {};
    return ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

void OutputFile::commit(bool replace, const FileIdentity& input) {
    if (standardOutput_) {
        committed_ = true;
        return;
    }
    if (replace) {
        struct stat existing {};
        if (::stat(destination_.c_str(), &existing) == 0) {
            if (FileIdentity{existing.st_dev, existing.st_ino} == input) failIsInput();
            // The replaced file's owner and permissions, as far as we may give them; the
            // owner first, since a change of owner clears the set-id bits.
            if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
                // Only root may give a file away; the new file stays ours.
            }
            ::fchmod(fd_, existing.st_mode & 07777);
        }
    }
    giveName(replace);
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        // The last of the data did not reach the file: a name that was free goes back to
        // being free rather than holding a file cut short.
        const int error = errno;
        if (!replace) ::unlink(destination_.c_str());
        fail("cannot write it: " + describeErrno(error));
    }
}

void checkOutputFree(const std::string& destination, bool replace, const FileIdentity& input) {
    struct stat status {};
    if (destination == kStandardStream) {
        if (::fstat(STDOUT_FILENO, &status) == 0 &&
            FileIdentity{status.st_dev, status.st_ino} == input) {
            failIsInput();
        }
        return;
    }
    if (::stat(destination.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) fail("is a directory");
        if (FileIdentity{status.st_dev, status.st_ino} == input) failIsInput();
    } else if (::lstat(destination.c_str(), &status) != 0) {
        return;  // nothing there, not even a dangling link
    }
    if (!replace) fail("already exists (use --force to replace it)");
}

}  // namespace zarn::convert
