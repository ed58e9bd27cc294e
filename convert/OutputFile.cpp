#include "convert/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string_view>

#include "convert/Failure.h"
#include "convert/Options.h"
#include "convert/Quoting.h"

namespace zarn::convert {
namespace {

[[noreturn]] void fail(const std::string& reason) {
    throw ConversionFailure(FailedFile::Output, reason);
}

// A descriptor that closes itself, for the steps that may fail.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::string_view kTemporaryStart = ".zarn-convert-";
constexpr std::string_view kTemporaryEnd = ".tmp";

// .zarn-convert-<process>-<counter>-<random>.tmp: a name no other program makes.
std::string temporaryName() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return std::string(kTemporaryStart) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(random() % 1000000) +
           std::string(kTemporaryEnd);
}

bool isTemporaryName(std::string_view name) {
    if (!name.starts_with(kTemporaryStart) || !name.ends_with(kTemporaryEnd)) return false;
    name.remove_prefix(kTemporaryStart.size());
    name.remove_suffix(kTemporaryEnd.size());
    int numbers = 0;
    bool digitSeen = false;
    for (const char c : name) {
        if (c >= '0' && c <= '9') {
            digitSeen = true;
        } else if (c == '-' && digitSeen) {
            ++numbers;
            digitSeen = false;
        } else {
            return false;
        }
    }
    return digitSeen && numbers == 2;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the temporary file `fd` is ours to write: locked by us, so that no later run
// takes it for an orphan, and still under `name`, which such a run may have unlinked in
// the moment before the lock. Where the file system keeps no locks no run removes it.
bool lockedUnderName(int fd, int folder, const std::string& name) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    struct stat own {};
    struct stat named {};
    return ::fstat(fd, &own) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(own, named);
}

void removeIfOrphan(int folder, const char* name) {
    struct stat entry {};
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
        entry.st_uid != ::geteuid() || entry.st_nlink != 1) {
        return;
    }
    Descriptor file{
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        file.fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    struct stat opened {};
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !sameFile(opened, entry)) return;
    // A run that still writes it holds its lock; the lock of a killed one went with it.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return;
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, entry)) {
        ::unlinkat(folder, name, 0);
    }
}

// Links an unnamed file to `name` in `folder`; fails with EEXIST when the name is taken.
int linkDescriptor(int fd, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -1;
    // No /proc: the descriptor itself, which needs more rights than most users have.
    return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
}

// Gives the file its final name unless that name is taken: one atomic step where the file
// system offers it, else a hard link, which fails just as atomically on an existing name.
int placeWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return -1;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

// Whether the system refused O_TMPFILE itself, rather than the directory or the rights.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string shownFolder(const Destination& destination) {
    const std::string folder = folderOf(destination.path);
    return folder.empty() ? "." : shownName(folder);
}

[[noreturn]] void failIsInput() {
    fail("is the input file; an input is never replaced, not even with --force");
}

void refuseInputs(const FileIdentity& file, const Inputs& inputs) {
    if (file == inputs.own) failIsInput();
    if (inputs.others != nullptr &&
        std::find(inputs.others->begin(), inputs.others->end(), file) != inputs.others->end()) {
        fail("is another input of this run; an input is never replaced, not even with --force");
    }
}

std::string groupName(gid_t group) {
    const struct group* entry = ::getgrgid(group);
    return entry != nullptr ? shownName(entry->gr_name) : std::to_string(group);
}

// The extended attributes of the file open (O_PATH) on `existing`, the access control
// list among them, given to `fd`. Security labels belong to the system's policy and are
// kept only where it allows; an attribute of the user's that cannot be kept refuses the
// replacement.
void keepAttributes(int existing, int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(existing);
    ssize_t length = ::listxattr(self.c_str(), nullptr, 0);
    if (length <= 0) return;  // none, or none on this file system
    std::string names(static_cast<std::size_t>(length), '\0');
    length = ::listxattr(self.c_str(), names.data(), names.size());
    if (length < 0) fail("cannot read its extended attributes: " + describeErrno(errno));
    names.resize(static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        const bool policy = name.starts_with("security.") || name.starts_with("trusted.");
        const ssize_t size = ::getxattr(self.c_str(), name.c_str(), nullptr, 0);
        std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        const ssize_t got =
            size < 0 ? -1 : ::getxattr(self.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0 &&
            ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0) {
            continue;
        }
        if (!policy) {
            fail("cannot keep its " +
                 std::string(name == "system.posix_acl_access"
                                 ? "access control list"
                                 : "extended attribute " + shownName(name)) +
                 " (" + describeErrno(errno) + "); not replaced");
        }
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::shared_ptr<OutputFolder> OutputFolder::open(const std::string& path) {
    const std::string opened = path.empty() ? "." : path;
    const int fd = ::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw ConversionFailure(
            FailedFile::Output,
            "cannot write in " + shownName(opened) + ": " +
                (errno == ENOTDIR ? std::string("not a directory") : describeErrno(errno)));
    }
    return std::shared_ptr<OutputFolder>(new OutputFolder(fd));
}

OutputFolder::~OutputFolder() {
    ::close(fd_);
}

void OutputFolder::removeOrphans() {
    std::call_once(orphansRemoved_, [this] {
        const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        DIR* entries = ::fdopendir(listing);
        if (entries == nullptr) {
            ::close(listing);
            return;
        }
        while (const dirent* entry = ::readdir(entries)) {
            if (isTemporaryName(entry->d_name)) removeIfOrphan(fd_, entry->d_name);
        }
        ::closedir(entries);
    });
}

Destination destinationOf(const std::string& path) {
    if (path == kStandardStream) return {nullptr, "", path};
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) fail("is a directory");
    return {OutputFolder::open(folderOf(path)), name, path};
}

OutputFile::OutputFile(const Destination& destination, Cleanup& cleanup)
    : destination_(destination), cleanup_(cleanup) {
    if (!destination.folder) {
        fd_ = STDOUT_FILENO;
        standardOutput_ = true;
        return;
    }
    destination.folder->removeOrphans();
    fd_ = ::openat(destination.folder->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (!noUnnamedFiles(errno)) {
        fail("cannot write in " + shownFolder(destination) + ": " + describeErrno(errno));
    }
    openNamedTemporary();
}

void OutputFile::openNamedTemporary() {
    const int folder = destination_.folder->fd();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName();
        const int made = cleanup_.create(folder, name, [&] {
            return ::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
        if (made < 0) {
            if (errno == EEXIST) continue;
            fail("cannot write in " + shownFolder(destination_) + ": " + describeErrno(errno));
        }
        if (lockedUnderName(made, folder, name)) {
            fd_ = made;
            temporary_ = name;
            return;
        }
        // Taken for an orphan by another run in the moment before our lock: it is theirs
        // to unlink, and we start again under a new name.
        ::close(made);
        cleanup_.forget(folder, name);
    }
    fail("cannot find a free temporary name next to it");
}

void OutputFile::linkTemporaryName() {
    const int folder = destination_.folder->fd();
    // Locked before it has a name, so that no other run ever takes it for an orphan.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
        const std::string name = temporaryName();
        if (cleanup_.create(folder, name, [&] { return linkDescriptor(fd_, folder, name); }) == 0) {
            temporary_ = name;
        } else if (errno != EEXIST || attempt == 100) {
            fail("cannot give it its name: " + describeErrno(errno));
        }
    }
}

OutputFile::~OutputFile() {
    if (standardOutput_) return;
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) {
        cleanup_.remove(destination_.folder->fd(), temporary_);
    }
}

void OutputFile::giveName(bool replace) {
    const int folder = destination_.folder->fd();
    const std::string& name = destination_.name;
    if (!replace && temporary_.empty()) {
        if (linkDescriptor(fd_, folder, name) == 0) return;
    } else {
        // Replacing takes a name of its own first: a rename is the one step that puts a
        // file in the place of another.
        if (temporary_.empty()) linkTemporaryName();
        const int placed = cleanup_.place(folder, temporary_, [&] {
            return replace ? ::renameat(folder, temporary_.c_str(), folder, name.c_str())
                           : placeWithoutReplacing(folder, temporary_, name);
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

void OutputFile::commit(bool replace, const Inputs& inputs) {
    if (standardOutput_) {
        committed_ = true;
        return;
    }
    // Some file systems (NFS, FUSE) tell only at close that data could not be written: a
    // copy of the descriptor closed now tells it while the file has no name yet, so that a
    // file it was to replace stays as it was and nothing new is left.
    if (const int copy = ::dup(fd_); copy < 0 || ::close(copy) != 0) {
        fail("cannot write it: " + describeErrno(errno));
    }
    const int folder = destination_.folder->fd();
    if (replace) {
        // What the name reaches now, looked up once, following a link as the check did.
        Descriptor existing{::openat(folder, destination_.name.c_str(), O_PATH | O_CLOEXEC)};
        struct stat old {};
        if (existing.fd >= 0 && ::fstat(existing.fd, &old) == 0) {
            refuseInputs({old.st_dev, old.st_ino}, inputs);
            if (S_ISDIR(old.st_mode)) fail("is a directory");
            // The replaced file's owner, or at least its group, so that those who could
            // read it still can; the owner first, since a change of owner clears the
            // set-id bits.
            bool ownerKept = ::fchown(fd_, old.st_uid, old.st_gid) == 0;
            if (!ownerKept) {
                struct stat own {};
                if (::fstat(fd_, &own) != 0 ||
                    (own.st_gid != old.st_gid && ::fchown(fd_, -1, old.st_gid) != 0)) {
                    fail("cannot keep its group " + groupName(old.st_gid) +
                         ", of which you are no member; not replaced, so that the group "
                         "keeps its access");
                }
            }
            keepAttributes(existing.fd, fd_);
            mode_t mode = old.st_mode & 07777;
            if (!ownerKept) mode &= ~mode_t{S_ISUID | S_ISGID};
            ::fchmod(fd_, mode);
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
        if (!replace) ::unlinkat(folder, destination_.name.c_str(), 0);
        fail("cannot write it: " + describeErrno(error));
    }
}

void checkOutputFree(const Destination& destination, bool replace, const Inputs& inputs) {
    struct stat status {};
    if (!destination.folder) {
        if (::fstat(STDOUT_FILENO, &status) == 0)
            refuseInputs({status.st_dev, status.st_ino}, inputs);
        return;
    }
    const int folder = destination.folder->fd();
    const char* name = destination.name.c_str();
    if (::fstatat(folder, name, &status, 0) == 0) {
        if (S_ISDIR(status.st_mode)) fail("is a directory");
        refuseInputs({status.st_dev, status.st_ino}, inputs);
    } else if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;  // nothing there, not even a dangling link
    }
    if (!replace) fail("already exists (use --force to replace it)");
}

}  // namespace zarn::convert
