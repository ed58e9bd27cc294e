/*
 * Reduces a picture to palette indices from samples that arrive in pieces. The constructor refuses
 * bad arguments before it builds the FedReduction that does the work. Each later piece is checked
 * before it is handed on, so a refused one leaves the remaining count as it was.
 */
#include "libzarn/IndexFeed.h"

#include <cstdint>
#include <stdexcept>

#include "dither/ImageReduction.h"
#include "libzarn/PaletteKind.h"

namespace zarn {
namespace {

[[noreturn]] void refuse(int code) {
    throw std::invalid_argument(zarn_error_text(code));
}

}  // namespace

IndexFeed::IndexFeed(int width, int height, int bands, zarn_palette palette, std::uint8_t* indices)
    : indices_(indices), size_(0) {
    QuantizerKind kind{};
    if (indices == nullptr) refuse(ZARN_E_NULL);
    // Comes before the bands check, which needs the kind filled in here.
    if (!kindOf(palette, kind)) refuse(ZARN_E_PALETTE);
    if (bands != samplesPerPixel(layout(kind))) refuse(ZARN_E_BANDS);
    if (width < 1 || height < 1) refuse(ZARN_E_SIZE);
    // Dividing by the width, already known to be at least 1, avoids a product that could overflow.
    if (std::int64_t{width} * bands > kMaxRowSamples ||
        static_cast<std::size_t>(height) > PTRDIFF_MAX / static_cast<std::size_t>(width)) {
        refuse(ZARN_E_TOO_LARGE);
    }
    size_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    reduction_ = std::make_unique<FedReduction>(width, height, kind,
                                                LevelRows{indices, static_cast<std::size_t>(width)},
                                                ReducedForm::Indices);
}

// Defaulted here because unique_ptr needs the complete FedReduction to delete it.
IndexFeed::~IndexFeed() = default;

void IndexFeed::feed(const std::uint8_t* samples, std::size_t count) {
    if (count > reduction_->remaining()) {
        throw std::invalid_argument("more samples than the image holds");
    }
    if (count == 0) return;
    // Compared as addresses: the pointers may belong to different objects.
    const auto begin = reinterpret_cast<std::uintptr_t>(samples);
    const auto indices = reinterpret_cast<std::uintptr_t>(indices_);
    // Half-open ranges: with 10 indices at address 100, samples starting at 110 pass and at 109
    // are refused.
    if (begin < indices + size_ && indices < begin + count) {
        throw std::invalid_argument("the samples lie in the indices themselves");
    }
    reduction_->feed(samples, count);
}

std::uint64_t IndexFeed::remaining() const {
    return reduction_->remaining();
}

}  // namespace zarn
