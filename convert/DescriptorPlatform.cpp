/*
 * Lets the plain-text image writer put its bytes on one descriptor through the Platform interface.
 * Only write does real work; reading and opening report failure. The caller reads error() after
 * the writer gives up, so the object must outlive the writer's call.
 */
#include "convert/DescriptorPlatform.h"

#include <unistd.h>

#include <cerrno>

namespace zarn::convert {

using platform::Failure;

platform::Transfer DescriptorPlatform::read(platform::Handle, char*, std::size_t) {
    return {0, Failure::Other};
}

platform::Transfer DescriptorPlatform::write(platform::Handle handle, const char* bytes,
                                             std::size_t count) {
    // The full count is claimed so that the caller sees a completed write.
    if (handle != fd_) return {count, Failure::None};  // the fault report: not ours to show
    std::size_t done = 0;
    while (done < count) {
        const ssize_t wrote = ::write(fd_, bytes + done, count - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            if (error_ == 0) error_ = errno;
            return {done, errno == ENOSPC || errno == EDQUOT ? Failure::NoSpace : Failure::IoError};
        }
        // The system may take fewer bytes than offered: after 4 of 10, the next round offers the
        // remaining 6.
        done += static_cast<std::size_t>(wrote);
    }
    return {done, Failure::None};
}

bool DescriptorPlatform::isTerminal(platform::Handle) {
    return false;
}

platform::Opened DescriptorPlatform::openExisting(const std::string&, platform::Access) {
    return {-1, Failure::AccessDenied};
}

platform::Opened DescriptorPlatform::createNew(const std::string&, platform::Access) {
    return {-1, Failure::AccessDenied};
}

std::optional<platform::FileIdentity> DescriptorPlatform::identity(platform::Handle) {
    return std::nullopt;
}

platform::Failure DescriptorPlatform::close(platform::Handle) {
    return Failure::None;
}

}  // namespace zarn::convert
