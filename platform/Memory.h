#pragma once

#include <cstddef>

namespace zarn::platform {

// Memory for large arrays that start as zeros. The system supplies the zeros as they are
// first touched (in large pages where it can), so a small image costs little memory.
void* reserveZeroed(std::size_t bytes);  // throws std::bad_alloc
void releaseReserved(void* memory, std::size_t bytes);

// Has the system make the pages under [memory, memory + bytes) ready for writing in one
// call, rather than one fault per page on first touch. Only a hint: the contents stay as
// they are, and a system that cannot do it changes nothing.
void prepareForWriting(void* memory, std::size_t bytes);

}  // namespace zarn::platform
