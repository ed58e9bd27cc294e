#include "recordio/PlainNumbers.h"

#include <bit>

#include "recordio/ByteWindow.h"

namespace zarn {

namespace {

// A number of up to four digits is converted from one 4-byte load at its first digit.
constexpr std::size_t kShortDigits = 4;

// The value of `length` (1 to 4) digits: the digits' low nibbles moved to the top of a
// 32-bit word, then pairs of digits and pairs of pairs combined in place.
std::int16_t shortNumber(const char* first, unsigned length) {
    const auto byte = [first](unsigned i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(first[i]));
    };
    std::uint32_t digits = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    digits = (digits & 0x0F0F0F0F) << (8 * (kShortDigits - length));
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF;
    digits = (digits * 100 + (digits >> 16)) & 0xFFFF;
    return static_cast<std::int16_t>(digits);
}

// Takes the short unsigned numbers of the window at bytes[position, position + 64) that
// are whole within it, up to the first byte a plain run cannot hold.
std::size_t takeFromWindow(const char* bytes, std::size_t& position, bool& recordAdvanced,
                           std::int16_t* items, std::size_t count) {
    const char* const window = bytes + position;
    const WindowClasses classes = classifyWindow(window);
    // A carriage return belongs to a run only with its line feed; for one in the last byte
    // that cannot be seen, so the run ends there.
    const std::uint64_t pairedReturn = classes.carriageReturn & (classes.lineFeed >> 1);
    const std::uint64_t other = ~(classes.digit | classes.blank | classes.lineFeed | pairedReturn);
    const unsigned limit = other == 0 ? kWindow : static_cast<unsigned>(std::countr_zero(other));
    std::uint64_t firsts = classes.digit & ~(classes.digit << 1);
    std::uint64_t lasts = classes.digit & ~(classes.digit >> 1);

    std::size_t taken = 0;
    unsigned consumed = 0;
    char separator = ' ';
    while (taken < count && firsts != 0) {
        const auto first = static_cast<unsigned>(std::countr_zero(firsts));
        const auto last = static_cast<unsigned>(std::countr_zero(lasts));
        // The separator after the digits must lie before the limit; there it can only be
        // a blank, a tab or a line end.
        if (last + 1 >= limit || last - first >= kShortDigits) break;
        items[taken++] = shortNumber(window + first, last - first + 1);
        separator = window[last + 1];
        consumed = last + 2 + (separator == '\r' ? 1 : 0);
        firsts &= firsts - 1;
        lasts &= lasts - 1;
    }
    if (taken > 0) {
        position += consumed;
        recordAdvanced = separator == '\n' || separator == '\r';
    }
    return taken;
}

// One plain value, looked at byte by byte: any length, a minus sign, near the buffer's end.
bool takeOne(const char* bytes, std::size_t end, std::size_t& position, bool& recordAdvanced,
             std::int16_t& item) {
    std::size_t at = position;
    for (;; ++at) {
        if (at >= end) return false;
        const char byte = bytes[at];
        if (byte == ' ' || byte == '\t' || byte == '\n') continue;
        if (byte == '\r') {
            if (at + 1 >= end || bytes[at + 1] != '\n') return false;
            continue;
        }
        break;
    }
    const bool negative = bytes[at] == '-';
    if (negative) ++at;
    const std::size_t digitsStart = at;
    std::int32_t value = 0;
    while (at < end && at - digitsStart < 5) {
        const unsigned digit = static_cast<unsigned char>(bytes[at]) - unsigned{'0'};
        if (digit > 9) break;
        value = value * 10 + static_cast<std::int32_t>(digit);
        ++at;
    }
    if (at == digitsStart || at >= end || value > 32767) return false;
    const char next = bytes[at];
    if (next == ' ' || next == '\t') {
        position = at + 1;
        recordAdvanced = false;
    } else if (next == '\n') {
        position = at + 1;
        recordAdvanced = true;
    } else if (next == '\r' && at + 1 < end && bytes[at + 1] == '\n') {
        position = at + 2;
        recordAdvanced = true;
    } else {
        return false;
    }
    item = static_cast<std::int16_t>(negative ? -value : value);
    return true;
}

}  // namespace

std::size_t takePlainNumbers(const char* bytes, std::size_t end, std::size_t& position,
                             bool& recordAdvanced, std::int16_t* items, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count) {
        // A whole window, and room for the load of a number that starts in its last bytes.
        if (end - position >= kWindow + kShortDigits) {
            const std::size_t got =
                takeFromWindow(bytes, position, recordAdvanced, items + taken, count - taken);
            taken += got;
            if (got > 0) continue;
        }
        // Near the buffer's end, or a value the window does not take: it is taken alone,
        // and a window starts after it.
        if (!takeOne(bytes, end, position, recordAdvanced, items[taken])) break;
        ++taken;
    }
    return taken;
}

}  // namespace zarn
