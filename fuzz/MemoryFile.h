// A file descriptor holding a fuzz input: the decoders read files, not buffers. One
// memory file per target, emptied and filled again for each input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline int fuzzFileWith(const char* name, const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create(name, 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    return fd;
}
