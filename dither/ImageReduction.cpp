#include "dither/ImageReduction.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "dither/ErrorDiffuser.h"

namespace zarn {
namespace {

// The samples diffused at a time: a band of about this many, in whole rows, stays in the
// processor's cache with the two rows after it while the pass runs over it.
constexpr std::int64_t kBandSamples = std::int64_t{1} << 15;
// Entries behind the rows the store holds. The pass reaches at most the next row and the
// pixel after it past a band, inside the two rows held behind it; at the image's end its
// shares past the data land in these and in the rows that no image row fills.
constexpr std::size_t kSlack = 8;

}  // namespace

void reduceImage(const SampleRows& image, QuantizerKind kind, const LevelRows& levels) {
    const std::int32_t s = samplesPerPixel(layout(kind));
    assert(image.width >= 1 && image.height >= 1);
    assert(std::int64_t{image.width} * s <= kMaxRowSamples);
    const std::size_t row = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(s);
    assert(image.stride >= row && levels.stride >= row);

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
            for (std::size_t i = 0; i < row; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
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
