#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "recordio/platform/Memory.h"

namespace zarn::platform {

void* reserveZeroed(std::size_t bytes) {
    void* const memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
}

void releaseReserved(void* memory, std::size_t bytes) {
    ::munmap(memory, bytes);
}

void prepareForWriting(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Whole pages only: the first is the one that holds the start.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(memory) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

}  // namespace zarn::platform
