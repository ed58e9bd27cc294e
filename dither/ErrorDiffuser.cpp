#include "dither/ErrorDiffuser.h"

#include <cassert>

namespace zarn {

namespace {

// The four Floyd-Steinberg shares of one channel's error, in the order the entries are
// updated: right 7/16, below-right 1/16, below 5/16, below-left 3/16. With W = 1 or 2 two
// of these targets are the same entry, and each share is then truncated on its own, so the
// order is part of the result.
inline void spread(std::int16_t* at, std::int16_t error, std::int32_t s, std::int32_t row) {
    at[s] = addShare(at[s], error, 7);
    at[row + s] = addShare(at[row + s], error, 1);
    at[row] = addShare(at[row], error, 5);
    at[row - s] = addShare(at[row - s], error, 3);
}

inline std::int16_t errorOf(std::int16_t value, std::int16_t level) {
    return static_cast<std::int16_t>(value - level);
}

// Pixels p = 0, 1, ... while sample 3p+1 is within the data. When N is not a multiple of
// three the last pixel reads and writes up to two entries after N.
template <PixelLevels (*Rule)(std::int16_t, std::int16_t, std::int16_t)>
void pixelPass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    const std::int32_t row = 3 * width;
    for (std::int32_t k = 1; k <= count; k += 3) {
        const std::int16_t r = in[k];
        const std::int16_t g = in[k + 1];
        const std::int16_t b = in[k + 2];
        const PixelLevels level = Rule(r, g, b);
        out[k] = level.r;
        out[k + 1] = level.g;
        out[k + 2] = level.b;
        const std::int16_t errorR = errorOf(r, level.r);
        const std::int16_t errorG = errorOf(g, level.g);
        const std::int16_t errorB = errorOf(b, level.b);
        spread(in + k, errorR, 3, row);
        spread(in + k + 1, errorG, 3, row);
        spread(in + k + 2, errorB, 3, row);
    }
}

// Greyscale samples at least three to a row: no share but the right one reaches the next
// sample, so its value is carried in a register instead of waiting for the store and the
// load of the entry to go round through memory, which would chain every sample to the last.
template <std::int16_t (*Rule)(std::int16_t)>
void greyRowPass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    const std::int32_t row = width;
    std::int16_t value = in[1];
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::int16_t level = Rule(value);
        out[k] = level;
        const std::int16_t error = errorOf(value, level);
        std::int16_t* const at = in + k;
        const std::int16_t next = addShare(at[1], error, 7);
        at[1] = next;
        at[row + 1] = addShare(at[row + 1], error, 1);
        at[row] = addShare(at[row], error, 5);
        at[row - 1] = addShare(at[row - 1], error, 3);
        value = next;
    }
}

// Samples k = 1..N, each decided alone; s samples to a pixel.
template <std::int16_t (*Rule)(std::int16_t), std::int32_t s>
void samplePass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    if constexpr (s == 1) {
        if (width >= 3) {
            greyRowPass<Rule>(in, out, count, width);
            return;
        }
    }
    const std::int32_t row = s * width;
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::int16_t value = in[k];
        const std::int16_t level = Rule(value);
        out[k] = level;
        spread(in + k, errorOf(value, level), s, row);
    }
}

}  // namespace

void ErrorDiffuser::run(SampleStore& store, std::int16_t width, QuantizerKind kind) {
    // A width below 1 would aim shares before entry 1; the conversion run refuses such an
    // image before it gets here.
    assert(width >= 1);
    assert(store.count >= 0 && store.count <= SampleStore::kCapacity);
    // With W <= 32,767 and N <= kCapacity every share lands at most N + 3W + 5, inside the
    // input array's slack, and a partial last pixel writes at most two outputs past N.
    static_assert(SampleStore::kInputSlack >= 3 * 32'767 + 5);
    static_assert(SampleStore::kOutputSlack >= 2);

    std::int16_t* in = store.inputData();
    std::int16_t* out = store.outputData();
    const std::int32_t count = store.count;
    switch (kind) {
        case QuantizerKind::TwoColour:
            pixelPass<twoColour>(in, out, count, width);
            break;
        case QuantizerKind::FiveColourMoreGrain:
            pixelPass<fiveColourMoreGrain>(in, out, count, width);
            break;
        case QuantizerKind::FiveColourLessGrain:
            pixelPass<fiveColourLessGrain>(in, out, count, width);
            break;
        case QuantizerKind::EightColour:
            samplePass<eightColour, 3>(in, out, count, width);
            break;
        case QuantizerKind::TwentySevenColour:
            samplePass<twentySevenColour, 3>(in, out, count, width);
            break;
        case QuantizerKind::SixtyFourColour:
            samplePass<sixtyFourColour, 3>(in, out, count, width);
            break;
        case QuantizerKind::GreyTwoLevel:
            samplePass<greyTwoLevel, 1>(in, out, count, width);
            break;
    }
}

}  // namespace zarn
