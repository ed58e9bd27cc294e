#include "dither/ImageReduction.h"

#include <algorithm>
#include <cassert>
#include <cstring>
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

}  // namespace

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

FedReduction::FedReduction(std::int32_t width, std::int32_t height, QuantizerKind kind,
                           const LevelRows& out, ReducedForm form)
    : kind_(kind),
      width_(width),
      height_(height),
      row_(static_cast<std::size_t>(width) *
           static_cast<std::size_t>(samplesPerPixel(layout(kind)))),
      out_(out),
      total_(std::uint64_t{static_cast<std::uint32_t>(height)} * row_) {
    assert(width >= 1 && height >= 1);
    assert(static_cast<std::int64_t>(row_) <= kMaxRowSamples);
    assert(out.stride >= (form == ReducedForm::Indices ? static_cast<std::size_t>(width) : row_));
    if (form == ReducedForm::Indices) palette_ = std::make_unique<const PaletteIndex>(kind);
    bandRows_ = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(kBandSamples / static_cast<std::int64_t>(row_), 1, height));
    heldSamples_ = (static_cast<std::size_t>(bandRows_) + 2) * row_;
    store_.assign(1 + heldSamples_ + kSlack, 0);
    stale_ = store_.size() - 1;
    decided_.resize(1 + static_cast<std::size_t>(bandRows_) * row_ + 2);
}

FedReduction::~FedReduction() = default;

void FedReduction::feed(const std::uint8_t* samples, std::size_t count) {
    assert(count <= remaining());
    while (count > 0) {
        const std::size_t taken = std::min(count, heldSamples_ - held_);
        std::int16_t* to = store_.data() + 1 + held_;
        for (std::size_t i = 0; i < taken; ++i) to[i] = samples[i];
        held_ += taken;
        fed_ += taken;
        samples += taken;
        count -= taken;
        if (held_ == heldSamples_) reduceBand();
    }
    // The image's last rows go without two rows after them.
    if (fed_ == total_) {
        while (reducedRows_ < height_) reduceBand();
    }
}

void FedReduction::reduceBand() {
    const std::size_t cleared = std::max(stale_, held_);
    std::fill(store_.begin() + 1 + static_cast<std::ptrdiff_t>(cleared), store_.end(), 0);
    const std::int32_t rows = std::min(bandRows_, height_ - reducedRows_);
    const std::size_t count = static_cast<std::size_t>(rows) * row_;
    ErrorDiffuser::diffuse(store_.data(), decided_.data(), static_cast<std::int32_t>(count), width_,
                           kind_);
    // Every rule decides levels of 0 to 255 only. The band's rows and the two after them
    // have all been taken, so writing over the band's own rows loses nothing still to come.
    // The loops work on copies of the members: a byte written through `to` may alias any of
    // them, so the compiler would otherwise read them again at every sample, and not
    // vectorise the copy.
    const bool grey = samplesPerPixel(layout(kind_)) == 1;
    const std::size_t row = row_;
    const PaletteIndex* palette = palette_.get();
    std::uint8_t* const first = out_.first;
    const std::size_t stride = out_.stride;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int16_t* from = decided_.data() + 1 + static_cast<std::size_t>(r) * row;
        std::uint8_t* to = first + static_cast<std::size_t>(reducedRows_ + r) * stride;
        if (palette == nullptr) {
            for (std::size_t i = 0; i < row; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
        } else if (grey) {
            for (std::size_t i = 0; i < row; ++i) to[i] = palette->ofGrey(from[i]);
        } else {
            for (std::size_t x = 0; x < row / 3; ++x, from += 3) {
                to[x] = palette->of(from[0], from[1], from[2]);
            }
        }
    }
    reducedRows_ += rows;
    held_ -= count;
    // The entries after the band, with the shares they hold, become entries 1, ...; what
    // lies behind them is only what the entries there held before, and is cleared before
    // the next band, where the rows fed meanwhile have not been written over it.
    const std::size_t kept = store_.size() - 1 - count;
    std::memmove(store_.data() + 1, store_.data() + 1 + count, kept * sizeof(std::int16_t));
    stale_ = kept;
}

void reduceImage(const SampleRows& image, QuantizerKind kind, const LevelRows& levels,
                 ReducedForm form) {
    FedReduction reduction(image.width, image.height, kind, levels, form);
    const std::size_t row = static_cast<std::size_t>(image.width) *
                            static_cast<std::size_t>(samplesPerPixel(layout(kind)));
    assert(image.stride >= row);
    for (std::int32_t y = 0; y < image.height; ++y) {
        reduction.feed(image.first + static_cast<std::size_t>(y) * image.stride, row);
    }
}

}  // namespace zarn
