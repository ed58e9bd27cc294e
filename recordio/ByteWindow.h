#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// The bytes of a 64-byte window that matter to a run of plain numbers, one bit per byte
// (bit i for byte i).
struct WindowClasses {
    std::uint64_t digit = 0;
    std::uint64_t blank = 0;  // blank or tab
    std::uint64_t lineFeed = 0;
    std::uint64_t carriageReturn = 0;

    friend bool operator==(const WindowClasses&, const WindowClasses&) = default;
};

inline constexpr std::size_t kWindow = 64;

// Classifies bytes[0, 64) with the processor's vector instructions where there are any.
WindowClasses classifyWindow(const char* bytes);
// The same a byte at a time, for any processor.
WindowClasses classifyWindowBytewise(const char* bytes);

}  // namespace zarn
