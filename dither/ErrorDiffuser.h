#pragma once

#include <cstdint>

#include "dither/Quantizers.h"
#include "dither/SampleStore.h"

namespace zarn {

// One share of an error, weight n/16, added to an entry: the exact sum truncated toward
// zero, kept as its low 16 bits like the entry that holds it. Truncating the sum rather
// than the share changes results: 10 plus 7/16 of -1 is 9, not 10.
constexpr std::int16_t addShare(std::int16_t old, std::int16_t error, std::int32_t weight) {
    return static_cast<std::int16_t>((16 * std::int32_t{old} + weight * error) / 16);
}

// Floyd-Steinberg error diffusion over the sample store, in place.
//
// The image is one linear run of samples: neighbours are fixed offsets from the current
// sample and are never clipped, so shares flow around the row ends and the last row's
// shares land in the input array's entries after the data (the store keeps room for them).
class ErrorDiffuser {
  public:
    // Decides output entries 1..N with the rule of `kind` and leaves the accumulated values
    // in the input array. A partial last pixel is decided from the entries after N as they
    // stand, and its missing channels' outputs go to the output entries after N.
    // Requires 1 <= width and 0 <= store.count <= SampleStore::kCapacity.
    static void run(SampleStore& store, std::int16_t width, QuantizerKind kind);

    // The same pass over arrays laid out as the store's, indexed from 1: `count` samples
    // in `in`, their levels into `out`. The pass reads and writes `in` up to entry
    // count + 3 * width + 5 (count + width + 1 for grey) and `out` up to count + 2.
    // Requires 1 <= width and 0 <= count, with count + 3 * width + 5 within 32 bits.
    static void diffuse(std::int16_t* in, std::int16_t* out, std::int32_t count, std::int32_t width,
                        QuantizerKind kind);
};

}  // namespace zarn
