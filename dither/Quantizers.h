#pragma once

#include <cstdint>

namespace zarn {

// The seven palettes a conversion can reduce an image to.
enum class QuantizerKind {
    TwoColour,
    FiveColourMoreGrain,
    FiveColourLessGrain,
    EightColour,
    TwentySevenColour,
    SixtyFourColour,
    GreyTwoLevel,
};

// What a rule decides at each step: a whole pixel from its three samples, or one sample alone.
enum class ScanUnit { Pixel, Sample };
// How the samples of a pixel lie in the store: three interleaved R, G, B, or one grey value.
enum class Layout { Colour, Grey };

constexpr ScanUnit scanUnit(QuantizerKind kind) {
    switch (kind) {
        case QuantizerKind::TwoColour:
        case QuantizerKind::FiveColourMoreGrain:
        case QuantizerKind::FiveColourLessGrain:
            return ScanUnit::Pixel;
        default:
            return ScanUnit::Sample;
    }
}

constexpr Layout layout(QuantizerKind kind) {
    return kind == QuantizerKind::GreyTwoLevel ? Layout::Grey : Layout::Colour;
}

constexpr std::int32_t samplesPerPixel(Layout layout) {
    return layout == Layout::Colour ? 3 : 1;
}

// The output levels a pixel rule chooses for the three channels of one pixel.
struct PixelLevels {
    std::int16_t r = 0;
    std::int16_t g = 0;
    std::int16_t b = 0;

    friend bool operator==(const PixelLevels&, const PixelLevels&) = default;
};

// The rules read accumulated values, which diffusion and unusual files push far outside
// 0..255; every comparison is on the signed value, so a negative value counts as darkest.

// Black or white from the sum of the channels. The sum itself is compared, not an integer
// average, so that a pixel summing to 383 (average 127.67) is white.
constexpr PixelLevels twoColour(std::int16_t r, std::int16_t g, std::int16_t b) {
    const std::int32_t sum = std::int32_t{r} + g + b;
    return sum <= 382 ? PixelLevels{0, 0, 0} : PixelLevels{255, 255, 255};
}

namespace detail {

// Corner of the colour cube a pixel lies in: bit 2 for red high, bit 1 green, bit 0 blue.
constexpr int cubeCorner(std::int16_t r, std::int16_t g, std::int16_t b) {
    return (r >= 128 ? 4 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 1 : 0);
}

inline constexpr PixelLevels kBlack{0, 0, 0};
inline constexpr PixelLevels kWhite{255, 255, 255};
inline constexpr PixelLevels kCyan{0, 255, 255};
inline constexpr PixelLevels kMagenta{255, 0, 255};
inline constexpr PixelLevels kYellow{255, 255, 0};

// The five-colour palettes have no primaries: green goes to yellow and red to magenta;
// the two variants differ only in blue, which goes to cyan (more grain) or to black.
inline constexpr PixelLevels kFiveColourMoreGrain[8] = {
    kBlack, kCyan, kYellow, kCyan, kMagenta, kMagenta, kYellow, kWhite,
};
inline constexpr PixelLevels kFiveColourLessGrain[8] = {
    kBlack, kBlack, kYellow, kCyan, kMagenta, kMagenta, kYellow, kWhite,
};

}  // namespace detail

constexpr PixelLevels fiveColourMoreGrain(std::int16_t r, std::int16_t g, std::int16_t b) {
    return detail::kFiveColourMoreGrain[detail::cubeCorner(r, g, b)];
}

constexpr PixelLevels fiveColourLessGrain(std::int16_t r, std::int16_t g, std::int16_t b) {
    return detail::kFiveColourLessGrain[detail::cubeCorner(r, g, b)];
}

// Two levels per channel.
constexpr std::int16_t eightColour(std::int16_t v) {
    return v <= 127 ? 0 : 255;
}

// Three levels per channel, split at a third and two thirds of 255; the middle level is
// 127, which old output files carry.
constexpr std::int16_t twentySevenColour(std::int16_t v) {
    return v <= 85 ? 0 : v <= 170 ? 127 : 255;
}

// Four levels per channel: 0, 96, 159, 255, split at 64, 127 and 191.
constexpr std::int16_t sixtyFourColour(std::int16_t v) {
    return v <= 64 ? 0 : v <= 127 ? 96 : v <= 191 ? 159 : 255;
}

// Black and white for greyscale images.
constexpr std::int16_t greyTwoLevel(std::int16_t v) {
    return v <= 127 ? 0 : 255;
}

}  // namespace zarn
