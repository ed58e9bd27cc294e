#pragma once

#include <cstddef>
#include <cstdint>

#include "dither/Quantizers.h"

namespace zarn {

// An image of 8-bit samples in someone else's memory: `height` rows of `width` pixels,
// three samples (red, green, blue) or one (grey) to a pixel, each row `stride` bytes after
// the one before.
struct SampleRows {
    const std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Where the result goes: rows `stride` bytes apart, one to each row of the image.
struct LevelRows {
    std::uint8_t* first = nullptr;
    std::size_t stride = 0;
};

// The most samples a row may have: the diffusion's offsets from a band's first entry,
// across the band and the two rows after it, stay within 32 bits.
inline constexpr std::int64_t kMaxRowSamples = (std::int64_t{1} << 29) - 64;

// What the reduction writes for each pixel.
enum class ReducedForm {
    Levels,   // the levels the rules decide, laid out as the image's samples
    Indices,  // one byte: the place of the pixel's colour in paletteColours(kind)
};

// zarn's reduction of a whole image of any size, with the same pass and the same rules as
// zarn: the result is what a fresh, zeroed SampleStore of room enough would give (zarn's
// own, within its limits). The pass never reaches further ahead than the next row and the
// pixel after it, so the store is sized to the image's rows rather than to all of it: a
// band of rows is diffused, the entries the band has sent shares into move to the front,
// and the rows after them are read in. Memory grows with the width, not the height.
//
// `levels` may be the image's own rows (the same first byte and stride); otherwise the two
// must not overlap. Requires 1 <= width, 1 <= height, width times the samples per pixel of
// `kind` at most kMaxRowSamples, the image's stride at least a row and the result's at
// least a row of `form`. Throws std::bad_alloc.
void reduceImage(const SampleRows& image, QuantizerKind kind, const LevelRows& levels,
                 ReducedForm form = ReducedForm::Levels);

}  // namespace zarn
