#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/Memory.h"

namespace zarn::platform {

namespace {

// The size of a large page on the machines this runs on.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

void* reserveZeroed(std::size_t bytes) {
    // Mapped a large page longer than asked, then cut to a start on a large-page boundary,
    // so that the system can back the array with large pages: a large array then costs a
    // handful of faults instead of thousands, and under some virtual machines each first
    // touch of a small page costs as much as copying it many times. The end of the array
    // stays on small pages, so it holds no more memory than it uses.
    const std::size_t mapped = bytes + kLargePage;
    void* const mapping =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    char* const memory = static_cast<char*>(mapping);
    const std::size_t head =
        (kLargePage - reinterpret_cast<std::uintptr_t>(memory) % kLargePage) % kLargePage;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t used = (head + bytes + page - 1) / page * page;
    if (head > 0) ::munmap(memory, head);
    if (mapped > used) ::munmap(memory + used, mapped - used);
#ifdef MADV_HUGEPAGE
    ::madvise(memory + head, bytes, MADV_HUGEPAGE);
#endif
    return memory + head;
}

void releaseReserved(void* memory, std::size_t bytes) {
    ::munmap(memory, bytes);
}

void prepareForWriting(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Whole pages only: the first is the one that holds the start.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(memory) % page;
    ::madvise(static_cast<char*>(memory) - offset, bytes + offset, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

}  // namespace zarn::platform
