#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zarn {

// A text of fixed length N. Assigned values are padded with blanks or cut to N.
// A variable holds zero bytes until its first assignment: that value equals no
// literal, and a file name made of it counts as blank.
template <std::size_t N>
struct FixedText {
    std::array<char, N> chars{};

    FixedText() = default;
    explicit FixedText(std::string_view value) { assign(value); }

    void assign(std::string_view value) {
        const std::size_t kept = std::min(value.size(), N);
        std::copy_n(value.begin(), kept, chars.begin());
        std::fill(chars.begin() + static_cast<std::ptrdiff_t>(kept), chars.end(), ' ');
    }

    std::span<char> span() { return {chars.data(), N}; }
    std::span<const char> span() const { return {chars.data(), N}; }
    std::string_view view() const { return {chars.data(), N}; }

    // Byte-by-byte equality after the shorter side is padded with blanks; case matters.
    bool operator==(std::string_view literal) const {
        const std::size_t longest = std::max(N, literal.size());
        for (std::size_t i = 0; i < longest; ++i) {
            const char mine = i < N ? chars[i] : ' ';
            const char theirs = i < literal.size() ? literal[i] : ' ';
            if (mine != theirs) return false;
        }
        return true;
    }
};

}  // namespace zarn
