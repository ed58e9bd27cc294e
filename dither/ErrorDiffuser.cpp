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

// With at least three pixels to a row the four targets of a sample are distinct entries,
// and each entry gets its shares in a fixed order: 1/16, 5/16 and 3/16 from the row above
// in three consecutive steps of its channel, then 7/16 from its left neighbour just before
// it is decided. The passes below therefore carry an entry in a register from its first
// share to its last and store it once, instead of chaining every step to the last through
// a store and a load of the same entry. Every entry ends up with the value the plain order
// gives it: the input array's contents are part of the result, as a later conversion
// reads the entries after its own data as they were left.

// The entries one channel has in flight.
struct Carry {
    std::int16_t next;       // the channel's next sample, with its right share
    std::int16_t belowLeft;  // below-left of the next sample: gets its last share next step
    std::int16_t below;      // below the next sample
};

// Starts a channel whose first sample is `at[0]`; `s` is the step between its samples.
inline Carry carryFrom(const std::int16_t* at, std::int32_t s, std::int32_t row) {
    return Carry{at[0], at[row - s], at[row]};
}

// Decides the sample at `at` (whose value is carry.next) as `level` and spreads its error.
inline void carriedStep(std::int16_t* at, std::int16_t* out, std::int16_t level, Carry& carry,
                        std::int32_t s, std::int32_t row) {
    const std::int16_t error = errorOf(carry.next, level);
    *out = level;
    carry.next = addShare(at[s], error, 7);
    at[s] = carry.next;
    const std::int16_t belowRight = addShare(at[row + s], error, 1);
    at[row - s] = addShare(carry.belowLeft, error, 3);
    carry.belowLeft = addShare(carry.below, error, 5);
    carry.below = belowRight;
}

// Stores what a channel still holds; `at` is where its next sample would be.
inline void settle(std::int16_t* at, const Carry& carry, std::int32_t s, std::int32_t row) {
    at[row - s] = carry.belowLeft;
    at[row] = carry.below;
}

// Pixels p = 0, 1, ... while sample 3p+1 is within the data. When N is not a multiple of
// three the last pixel reads and writes up to two entries after N. Any width.
template <PixelLevels (*Rule)(std::int16_t, std::int16_t, std::int16_t)>
void plainPixelPass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    const std::int32_t row = 3 * width;
    for (std::int32_t k = 1; k <= count; k += 3) {
        const std::int16_t r = in[k];
        const std::int16_t g = in[k + 1];
        const std::int16_t b = in[k + 2];
        const PixelLevels level = Rule(r, g, b);
        out[k] = level.r;
        out[k + 1] = level.g;
        out[k + 2] = level.b;
        spread(in + k, errorOf(r, level.r), 3, row);
        spread(in + k + 1, errorOf(g, level.g), 3, row);
        spread(in + k + 2, errorOf(b, level.b), 3, row);
    }
}

// The same with the channels' entries carried.
template <PixelLevels (*Rule)(std::int16_t, std::int16_t, std::int16_t)>
void pixelPass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    if (width < 3) {
        plainPixelPass<Rule>(in, out, count, width);
        return;
    }
    const std::int32_t row = 3 * width;
    Carry red = carryFrom(in + 1, 3, row);
    Carry green = carryFrom(in + 2, 3, row);
    Carry blue = carryFrom(in + 3, 3, row);
    std::int32_t k = 1;
    for (; k <= count; k += 3) {
        const PixelLevels level = Rule(red.next, green.next, blue.next);
        carriedStep(in + k, out + k, level.r, red, 3, row);
        carriedStep(in + k + 1, out + k + 1, level.g, green, 3, row);
        carriedStep(in + k + 2, out + k + 2, level.b, blue, 3, row);
    }
    settle(in + k, red, 3, row);
    settle(in + k + 1, green, 3, row);
    settle(in + k + 2, blue, 3, row);
}

// Samples k = 1..N, each decided alone; s samples to a pixel. Any width.
template <std::int16_t (*Rule)(std::int16_t), std::int32_t s>
void plainSamplePass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    const std::int32_t row = s * width;
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::int16_t value = in[k];
        const std::int16_t level = Rule(value);
        out[k] = level;
        spread(in + k, errorOf(value, level), s, row);
    }
}

// Colour samples k = 1..N, each decided alone. The channels never share an entry, so each
// carries its own; a partial last pixel decides only the channels it has.
template <std::int16_t (*Rule)(std::int16_t)>
void colourSamplePass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    if (width < 3) {
        plainSamplePass<Rule, 3>(in, out, count, width);
        return;
    }
    const std::int32_t row = 3 * width;
    Carry red = carryFrom(in + 1, 3, row);
    Carry green = carryFrom(in + 2, 3, row);
    Carry blue = carryFrom(in + 3, 3, row);
    std::int32_t k = 1;
    for (; k + 2 <= count; k += 3) {
        carriedStep(in + k, out + k, Rule(red.next), red, 3, row);
        carriedStep(in + k + 1, out + k + 1, Rule(green.next), green, 3, row);
        carriedStep(in + k + 2, out + k + 2, Rule(blue.next), blue, 3, row);
    }
    const auto finish = [&](Carry& carry, std::int32_t at) {
        if (at <= count) {
            carriedStep(in + at, out + at, Rule(carry.next), carry, 3, row);
            at += 3;
        }
        settle(in + at, carry, 3, row);
    };
    finish(red, k);
    finish(green, k + 1);
    finish(blue, k + 2);
}

// Greyscale samples k = 1..N.
template <std::int16_t (*Rule)(std::int16_t)>
void greyPass(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width) {
    if (width < 3) {
        plainSamplePass<Rule, 1>(in, out, count, width);
        return;
    }
    const std::int32_t row = width;
    Carry grey = carryFrom(in + 1, 1, row);
    std::int32_t k = 1;
    for (; k <= count; ++k) carriedStep(in + k, out + k, Rule(grey.next), grey, 1, row);
    settle(in + k, grey, 1, row);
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
    diffuse(store.inputData(), store.outputData(), store.count, width, kind);
}

void ErrorDiffuser::diffuse(std::int16_t* in, std::int16_t* out, std::int32_t count,
                            std::int32_t width, QuantizerKind kind) {
    assert(width >= 1 && count >= 0);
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
            colourSamplePass<eightColour>(in, out, count, width);
            break;
        case QuantizerKind::TwentySevenColour:
            colourSamplePass<twentySevenColour>(in, out, count, width);
            break;
        case QuantizerKind::SixtyFourColour:
            colourSamplePass<sixtyFourColour>(in, out, count, width);
            break;
        case QuantizerKind::GreyTwoLevel:
            greyPass<greyTwoLevel>(in, out, count, width);
            break;
    }
}

}  // namespace zarn
