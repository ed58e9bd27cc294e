/*
 * Sorts 64 bytes of text into four bit masks, one per class of byte. With SSE2 the window goes
 * through as four chunks of 16 bytes; without it the bytewise loop does the work, and both give
 * equal masks. Either way all 64 bytes are read, so they must be readable even where the text ends
 * sooner.
 */
#include "recordio/ByteWindow.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarn {

WindowClasses classifyWindowBytewise(const char* bytes) {
    WindowClasses classes;
    for (std::size_t i = 0; i < kWindow; ++i) {
        // The one is 64 bits wide because i reaches 63, too far to shift an int.
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char byte = bytes[i];
        if (byte >= '0' && byte <= '9') classes.digit |= bit;
        if (byte == ' ' || byte == '\t') classes.blank |= bit;
        if (byte == '\n') classes.lineFeed |= bit;
        if (byte == '\r') classes.carriageReturn |= bit;
    }
    return classes;
}

WindowClasses classifyWindow(const char* bytes) {
#if defined(__SSE2__)
    WindowClasses classes;
    // '0'..'9' less 176 are the eight-bit values -128..-119, and no other byte is.
    const __m128i digitShift = _mm_set1_epi8(static_cast<char>(176));
    // The compare is signed and strict, so the bound is one past -119: '9' gives 57 - 176 = -119
    // and passes, ':' gives -118 and fails, '/' wraps round to 127 and fails.
    const __m128i digitBound = _mm_set1_epi8(-118);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (std::size_t part = 0; part < kWindow / 16; ++part) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
        const auto bitsOf = [part](__m128i matches) {
            return static_cast<std::uint64_t>(
                       static_cast<std::uint16_t>(_mm_movemask_epi8(matches)))
                   << (16 * part);
        };
        classes.digit |= bitsOf(_mm_cmplt_epi8(_mm_sub_epi8(chunk, digitShift), digitBound));
        classes.blank |=
            bitsOf(_mm_or_si128(_mm_cmpeq_epi8(chunk, blank), _mm_cmpeq_epi8(chunk, tab)));
        classes.lineFeed |= bitsOf(_mm_cmpeq_epi8(chunk, lineFeed));
        classes.carriageReturn |= bitsOf(_mm_cmpeq_epi8(chunk, carriageReturn));
    }
    return classes;
#else
    return classifyWindowBytewise(bytes);
#endif
}

}  // namespace zarn
