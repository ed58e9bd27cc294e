#include <cstdlib>
#include <new>

#include "platform/Memory.h"

namespace zarn::platform {

// A web page's memory is one growable array without pages to map or advise: zeroed
// memory comes from the allocator.
void* reserveZeroed(std::size_t bytes) {
    void* const memory = std::calloc(bytes, 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void releaseReserved(void* memory, std::size_t bytes) {
    (void)bytes;
    std::free(memory);
}

void prepareForWriting(void* memory, std::size_t bytes) {
    (void)memory;
    (void)bytes;
}

}  // namespace zarn::platform
