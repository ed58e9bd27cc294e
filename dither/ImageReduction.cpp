#include "dither/ImageReduction.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <vector>

#include "dither/ErrorDiffuser.h"
#include "dither/PaletteColours.h"

namespace zarn {
namespace {

// The samples diffused at a time: a band of about this many, in whole rows, stays in the
// processor's cache with the two rows after it while the pass runs over it.
constexpr std::int64_t kBandSamples = std::int64_t{1} << 15;
// Entries behind the rows the store holds. The pass reaches at most the next row and the
// pixel after it past a band, inside the two rows held behind it; at the image's end its
// shares past the data land in these and in the rows that no image row fills.
constexpr std::size_t kSlack = 8;

// Each colour's place in the palette, from the levels a rule decides: every level a channel
// takes is a digit (its place among the palette's levels, at most five), a pixel a number
// of three digits, and a table of those numbers gives the place.
class PaletteIndex {
  public:
    explicit PaletteIndex(QuantizerKind kind) {
        const PaletteColours palette = paletteColours(kind);
        bool used[256] = {};
        for (int c = 0; c < palette.count; ++c) {
            const PixelLevels& colour = palette.colours[static_cast<std::size_t>(c)];
            used[colour.r] = used[colour.g] = used[colour.b] = true;
        }
        std::uint8_t digits = 0;
        for (int level = 0; level < 256; ++level) {
            if (used[level]) digit_[level] = digits++;
        }
        for (int c = 0; c < palette.count; ++c) {
            const PixelLevels& colour = palette.colours[static_cast<std::size_t>(c)];
            place_[key(colour.r, colour.g, colour.b)] = static_cast<std::uint8_t>(c);
        }
    }

    std::uint8_t of(std::int16_t r, std::int16_t g, std::int16_t b) const {
        return place_[key(r, g, b)];
    }
    // A grey palette's colours are its levels in ascending order.
    std::uint8_t ofGrey(std::int16_t level) const { return digit_[level]; }

  private:
    std::size_t key(std::int16_t r, std::int16_t g, std::int16_t b) const {
        return (std::size_t{digit_[r]} * kDigits + digit_[g]) * kDigits + digit_[b];
    }

    static constexpr std::size_t kDigits = 5;
    std::uint8_t digit_[256] = {};
    std::uint8_t place_[kDigits * kDigits * kDigits] = {};
};

}  // namespace

void reduceImage(const SampleRows& image, QuantizerKind kind, const LevelRows& levels,
                 ReducedForm form) {
    const std::int32_t s = samplesPerPixel(layout(kind));
    assert(image.width >= 1 && image.height >= 1);
    assert(std::int64_t{image.width} * s <= kMaxRowSamples);
    const std::size_t row = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(s);
    const bool indices = form == ReducedForm::Indices;
    assert(image.stride >= row);
    assert(levels.stride >= (indices ? static_cast<std::size_t>(image.width) : row));
    std::optional<PaletteIndex> palette;
    if (indices) palette.emplace(kind);

    const auto bandRows = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(kBandSamples / static_cast<std::int64_t>(row), 1, image.height));
    const std::size_t heldRows = static_cast<std::size_t>(bandRows) + 2;
    // Entry k is element k, as in zarn's store; every entry starts at zero, as there.
    std::vector<std::int16_t> store(1 + heldRows * row + kSlack, 0);
    std::vector<std::int16_t> decided(1 + static_cast<std::size_t>(bandRows) * row + 2);

    std::int32_t nextRow = 0;  // the image row to read in next
    std::size_t loaded = 0;    // image rows in the store, from entry 1
    const auto readRows = [&] {
        for (; loaded < heldRows && nextRow < image.height; ++loaded, ++nextRow) {
            const std::uint8_t* from =
                image.first + static_cast<std::size_t>(nextRow) * image.stride;
            std::int16_t* to = store.data() + 1 + loaded * row;
            for (std::size_t i = 0; i < row; ++i) to[i] = from[i];
        }
    };

    readRows();
    for (std::int32_t y = 0; y < image.height;) {
        const std::int32_t rows = std::min(bandRows, image.height - y);
        const std::size_t count = static_cast<std::size_t>(rows) * row;
        ErrorDiffuser::diffuse(store.data(), decided.data(), static_cast<std::int32_t>(count),
                               image.width, kind);
        // Every rule decides levels of 0 to 255 only. The band's rows of the image have all
        // been read in, so writing over them, in place, loses nothing still to be read.
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int16_t* from = decided.data() + 1 + static_cast<std::size_t>(r) * row;
            std::uint8_t* to = levels.first + static_cast<std::size_t>(y + r) * levels.stride;
            if (!indices) {
                for (std::size_t i = 0; i < row; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
            } else if (s == 1) {
                for (std::size_t i = 0; i < row; ++i) to[i] = palette->ofGrey(from[i]);
            } else {
                for (std::size_t x = 0; x < row / 3; ++x, from += 3) {
                    to[x] = palette->of(from[0], from[1], from[2]);
                }
            }
        }
        y += rows;
        loaded -= static_cast<std::size_t>(rows);
        // The entries after the band, with the shares they hold, become entries 1, ...; the
        // rows after them are read in, and what lies behind both is cleared, as it is only
        // what the entries there held before.
        const std::size_t kept = store.size() - 1 - count;
        std::memmove(store.data() + 1, store.data() + 1 + count, kept * sizeof(std::int16_t));
        readRows();
        const std::size_t filled = std::max(kept, loaded * row);
        std::fill(store.begin() + 1 + static_cast<std::ptrdiff_t>(filled), store.end(), 0);
    }
}

}  // namespace zarn
