#pragma once

#include <array>

#include "dither/Quantizers.h"

namespace zarn {

// Every colour a rule decides, in ascending order of red, then green, then blue; a grey
// level as three equal values. The largest palette has 64.
struct PaletteColours {
    std::array<PixelLevels, 64> colours{};
    int count = 0;
};

// Found by asking the rule itself: a sample rule for every value 0 to 255 in each channel,
// a pixel rule at every corner of the colour cube (which is where its decisions lie).
PaletteColours paletteColours(QuantizerKind kind);

}  // namespace zarn
