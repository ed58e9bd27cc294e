#pragma once

// Not installed: the rule each palette of the C face names, for the face and the feed.

#include "dither/Quantizers.h"
#include "libzarn/zarn.h"

namespace zarn {

// The rule a palette names; false for a value that names none.
inline bool kindOf(zarn_palette palette, QuantizerKind& kind) {
    switch (palette) {
        case ZARN_PALETTE_2:
            kind = QuantizerKind::TwoColour;
            return true;
        case ZARN_PALETTE_5_GRAINY:
            kind = QuantizerKind::FiveColourMoreGrain;
            return true;
        case ZARN_PALETTE_5_SMOOTH:
            kind = QuantizerKind::FiveColourLessGrain;
            return true;
        case ZARN_PALETTE_8:
            kind = QuantizerKind::EightColour;
            return true;
        case ZARN_PALETTE_27:
            kind = QuantizerKind::TwentySevenColour;
            return true;
        case ZARN_PALETTE_64:
            kind = QuantizerKind::SixtyFourColour;
            return true;
        case ZARN_PALETTE_BW:
            kind = QuantizerKind::GreyTwoLevel;
            return true;
    }
    return false;
}

}  // namespace zarn
