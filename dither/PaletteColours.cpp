/*
 * Builds a palette by running the decision rules over their inputs and collecting the distinct
 * results, so the list follows the rules themselves. Both paths first mark results in a flag
 * table, which drops duplicates, then walk it upwards, which gives ascending order without a sort.
 * scanUnit picks the path, and with it which of the two deciders is asked.
 */
#include "dither/PaletteColours.h"

namespace zarn {
namespace {

// The default case also takes the pixel kinds, so the caller must first check that scanUnit(kind)
// is Sample.
std::int16_t decideSample(QuantizerKind kind, std::int16_t value) {
    switch (kind) {
        case QuantizerKind::EightColour:
            return eightColour(value);
        case QuantizerKind::TwentySevenColour:
            return twentySevenColour(value);
        case QuantizerKind::SixtyFourColour:
            return sixtyFourColour(value);
        default:
            return greyTwoLevel(value);
    }
}

PixelLevels decidePixel(QuantizerKind kind, std::int16_t r, std::int16_t g, std::int16_t b) {
    switch (kind) {
        case QuantizerKind::FiveColourMoreGrain:
            return fiveColourMoreGrain(r, g, b);
        case QuantizerKind::FiveColourLessGrain:
            return fiveColourLessGrain(r, g, b);
        default:
            return twoColour(r, g, b);
    }
}

}  // namespace

PaletteColours paletteColours(QuantizerKind kind) {
    PaletteColours palette;
    // No bound is checked here: the largest case, four levels in three channels, gives 4 * 4 * 4 =
    // 64 and just fills the array.
    const auto add = [&](std::int16_t r, std::int16_t g, std::int16_t b) {
        palette.colours[static_cast<std::size_t>(palette.count++)] = PixelLevels{r, g, b};
    };
    if (scanUnit(kind) == ScanUnit::Pixel) {
        // A pixel rule's colours are made of 0 and 255: bit 2 of a key for red, 1 green,
        // 0 blue, so that ascending keys are ascending colours.
        bool decided[8] = {};
        for (int corner = 0; corner < 8; ++corner) {
            const auto level = [&](int bit) {
                return static_cast<std::int16_t>(corner & bit ? 255 : 0);
            };
            const PixelLevels colour = decidePixel(kind, level(4), level(2), level(1));
            // Corners may share a colour: under fiveColourLessGrain, corners 0 and 1 both give
            // black, so key 0 is marked twice but listed once.
            decided[(colour.r != 0 ? 4 : 0) | (colour.g != 0 ? 2 : 0) | (colour.b != 0 ? 1 : 0)] =
                true;
        }
        for (int key = 0; key < 8; ++key) {
            const auto level = [&](int bit) {
                return static_cast<std::int16_t>(key & bit ? 255 : 0);
            };
            if (decided[key]) add(level(4), level(2), level(1));
        }
        return palette;
    }
    bool decided[256] = {};
    for (int value = 0; value < 256; ++value) {
        // For twentySevenColour this marks 0, 127 and 255, which the loops below combine into 27
        // colours.
        decided[decideSample(kind, static_cast<std::int16_t>(value))] = true;
    }
    for (std::int16_t r = 0; r < 256; ++r) {
        if (!decided[r]) continue;
        if (layout(kind) == Layout::Grey) {
            add(r, r, r);
            continue;
        }
        for (std::int16_t g = 0; g < 256; ++g) {
            if (!decided[g]) continue;
            for (std::int16_t b = 0; b < 256; ++b) {
                if (decided[b]) add(r, g, b);
            }
        }
    }
    return palette;
}

}  // namespace zarn
