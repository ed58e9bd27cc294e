/*
 * Maps a conversion request to the quantizer the diffusion runs with, by kind, then palette, then
 * grain.
 */
#include "app/QuantizerSelection.h"

namespace zarn {

QuantizerKind selectQuantizer(const ConversionRequest& request) {
    // Grey is settled before the palette is looked at: a grey request still carrying Palette27
    // from an earlier answer gives GreyTwoLevel.
    if (request.kind == ImageKind::Grey) return QuantizerKind::GreyTwoLevel;
    switch (request.palette) {
        case Palette::Palette2:
            return QuantizerKind::TwoColour;
        case Palette::Palette5:
            return request.grain == Grain::LessGrainy ? QuantizerKind::FiveColourLessGrain
                                                      : QuantizerKind::FiveColourMoreGrain;
        case Palette::Palette8:
            return QuantizerKind::EightColour;
        case Palette::Palette27:
            return QuantizerKind::TwentySevenColour;
        case Palette::Palette64:
            return QuantizerKind::SixtyFourColour;
    }
    return QuantizerKind::TwoColour;  // every palette is handled above
}

}  // namespace zarn
