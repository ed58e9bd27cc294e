#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

class PaletteIndex;  // each colour's place in the palette, for the indices

// zarn's reduction of a whole image of any size, with the same pass and the same rules as
// zarn, fed the image's samples a piece at a time, in order, as they come: the result is
// what a fresh, zeroed SampleStore of room enough would give (zarn's own, within its
// limits). The pass never reaches further ahead than the next row and the pixel after it,
// so the store is sized to the image's rows rather than to all of it: once it holds a band
// of rows (about 32,768 samples) and the two rows after them, or the image's last row, the
// band is diffused and its result written, the entries the band has sent shares into move
// to the front, and the rows fed next fill in behind them. Memory grows with the width,
// not the height.
class FedReduction {
  public:
    // An image of `width` x `height` pixels of `kind`'s samples, its result written to
    // `out` as `form`. Requires 1 <= width, 1 <= height, width times the samples per pixel
    // of `kind` at most kMaxRowSamples, and room in `out` for every row of `form`, rows at
    // least that far apart. Throws std::bad_alloc.
    FedReduction(std::int32_t width, std::int32_t height, QuantizerKind kind, const LevelRows& out,
                 ReducedForm form);
    ~FedReduction();
    FedReduction(const FedReduction&) = delete;
    FedReduction& operator=(const FedReduction&) = delete;

    // Takes the image's next `count` samples, its rows one straight after the other; a
    // piece may end anywhere, inside a pixel or a row. A row's result is written only
    // once the two rows after it (or the image's last row) have been taken, so each row
    // may be fed from the very memory its own result goes to. Requires count <= remaining().
    void feed(const std::uint8_t* samples, std::size_t count);

    // The samples still to be fed; 0 once the whole result is written.
    std::uint64_t remaining() const { return total_ - fed_; }

  private:
    void reduceBand();

    QuantizerKind kind_;
    std::int32_t width_;
    std::int32_t height_;
    std::size_t row_;  // samples in a row
    LevelRows out_;
    std::unique_ptr<const PaletteIndex> palette_;  // for indices only
    std::int32_t bandRows_;
    std::size_t heldSamples_;  // the band and the two rows after it
    // Entry k is element k, as in zarn's store; every entry starts at zero, as there.
    std::vector<std::int16_t> store_;
    std::vector<std::int16_t> decided_;
    std::size_t held_ = 0;   // samples in the store, from entry 1
    std::size_t stale_ = 0;  // entries from here on are left from before the last move,
                             // where no sample has been fed over them since
    std::int32_t reducedRows_ = 0;
    std::uint64_t total_;
    std::uint64_t fed_ = 0;
};

// The same reduction of an image that lies whole in memory, fed row by row. `levels` may
// be the image's own rows (the same first byte and stride); otherwise the two must not
// overlap. Requires what FedReduction requires, and the image's stride at least a row.
// Throws std::bad_alloc.
void reduceImage(const SampleRows& image, QuantizerKind kind, const LevelRows& levels,
                 ReducedForm form = ReducedForm::Levels);

}  // namespace zarn
