#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// The fast path of list-directed integer input from a file: the plain numbers that make
// up almost every image, taken straight from the source's buffer.
//
// A plain value is an optional "-" and one to five digits worth at most 32,767, after any
// blanks, tabs and line ends (LF or CR LF), and followed by exactly one blank, tab or line
// end, which it consumes. Takes such values from bytes[position, end) into `items` until
// `count` are taken or the next value is anything else (a comma, a repeat, a sign "+", a
// value cut by the buffer's end, ...), and returns how many it took. Then `position` is
// after the last one's separator and `recordAdvanced` tells whether that was a line end;
// with none taken both are left alone.
std::size_t takePlainNumbers(const char* bytes, std::size_t end, std::size_t& position,
                             bool& recordAdvanced, std::int16_t* items, std::size_t count);

}  // namespace zarn
