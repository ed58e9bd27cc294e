#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "recordio/platform/Memory.h"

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
    void* const memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t start = (base + kLargePage - 1) / kLargePage * kLargePage;
    if (start > base) ::munmap(memory, start - base);
    const std::uintptr_t end = base + mapped;
    const std::uintptr_t used = start + bytes;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t usedPages = (used + page - 1) / page * page;
    if (end > usedPages) ::munmap(reinterpret_cast<void*>(usedPages), end - usedPages);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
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
