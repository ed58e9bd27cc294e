#pragma once

#include <lcms2.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zarn::convert {

// The bytes of a profile, read as ICC numbers are: big-endian, and nothing past the end.
class IccBytes {
  public:
    explicit IccBytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    bool within(std::uint64_t at, std::uint64_t length) const {
        return at <= bytes_.size() && length <= bytes_.size() - at;
    }
    std::uint32_t number(std::uint64_t at, int length) const {
        if (!within(at, static_cast<std::uint64_t>(length))) {
            damaged_ = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < length; ++i)
            value = value << 8 | bytes_[at + static_cast<std::uint64_t>(i)];
        return value;
    }
    bool damaged() const { return damaged_; }

    // Where the tag `signature` lies, as lcms2 finds it: the first entry of the directory
    // that names it and lies within the profile. Nothing when there is none.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> tag(cmsTagSignature signature) const {
        const std::uint32_t count = number(128, 4);
        for (std::uint32_t i = 0; i < count && within(132 + 12ULL * i, 12); ++i) {
            const std::uint64_t entry = 132 + 12ULL * i;
            const std::uint64_t offset = number(entry + 4, 4);
            const std::uint64_t size = number(entry + 8, 4);
            if (number(entry, 4) == signature && within(offset, size)) {
                return std::make_pair(offset, size);
            }
        }
        return std::nullopt;
    }

  private:
    const std::vector<unsigned char>& bytes_;
    mutable bool damaged_ = false;
};

}  // namespace zarn::convert
