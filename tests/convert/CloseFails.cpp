// Preloaded into zarn-convert by outputs_test: closing a regular file open for writing in
// the folder that ZARN_TEST_CLOSE_FAILS names fails with EIO, as a network or FUSE file
// system reports at close the data it could not write. The descriptor is closed all the
// same, as Linux closes it whatever close returns.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failsToClose(int fd) {
    const char* folder = std::getenv("ZARN_TEST_CLOSE_FAILS");
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat status {};
    if (folder == nullptr || flags < 0 || (flags & O_ACCMODE) == O_RDONLY ||
        ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    const std::size_t prefix = std::strlen(folder);
    return length > static_cast<ssize_t>(prefix) && std::strncmp(path, folder, prefix) == 0 &&
           path[prefix] == '/';
}

}  // namespace

extern "C" int close(int fd) {
    const bool fails = failsToClose(fd);
    const long closed = ::syscall(SYS_close, fd);
    if (fails) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(closed);
}
