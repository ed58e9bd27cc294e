/*
 * Checks the quantizing rules directly, by feeding them fixed values and comparing the levels they
 * give. Rules that judge one sample are reached through function pointers in one table, while
 * rules that judge a whole pixel are called by name with three channels and compared as
 * PixelLevels. The inputs sit on both sides of a threshold or far outside 0..255, because a value
 * that carries diffused error is signed and unclipped. The last test ties each QuantizerKind to
 * the scan unit and sample layout that go with its rule.
 */
#include "dither/Quantizers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace zarn {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PixelLevels and outside the unnamed one. Without it a failed comparison would print raw bytes.
void PrintTo(const PixelLevels& levels, std::ostream* os) {
    *os << "(" << levels.r << ", " << levels.g << ", " << levels.b << ")";
}

namespace {

using SampleRule = std::int16_t (*)(std::int16_t);

// The rule text only labels a failure; the function pointer lets one loop drive all four sample
// rules.
struct SampleCase {
    const char* rule;
    SampleRule apply;
    std::int16_t value;
    std::int16_t level;
};

// Each threshold from both sides, plus the far ends of the signed range.
const SampleCase kSampleCases[] = {
    {"eight", eightColour, -32768, 0},     {"eight", eightColour, -5, 0},
    {"eight", eightColour, 127, 0},        {"eight", eightColour, 128, 255},
    {"eight", eightColour, 300, 255},      {"eight", eightColour, 32767, 255},
    {"grey", greyTwoLevel, -32768, 0},     {"grey", greyTwoLevel, -5, 0},
    {"grey", greyTwoLevel, 127, 0},        {"grey", greyTwoLevel, 128, 255},
    {"grey", greyTwoLevel, 300, 255},      {"grey", greyTwoLevel, 32767, 255},
    {"27", twentySevenColour, -32768, 0},  {"27", twentySevenColour, -1, 0},
    {"27", twentySevenColour, 85, 0},      {"27", twentySevenColour, 86, 127},
    {"27", twentySevenColour, 170, 127},   {"27", twentySevenColour, 171, 255},
    {"27", twentySevenColour, 32767, 255}, {"64", sixtyFourColour, -32768, 0},
    {"64", sixtyFourColour, -1, 0},        {"64", sixtyFourColour, 64, 0},
    {"64", sixtyFourColour, 65, 96},       {"64", sixtyFourColour, 127, 96},
    {"64", sixtyFourColour, 128, 159},     {"64", sixtyFourColour, 191, 159},
    {"64", sixtyFourColour, 192, 255},     {"64", sixtyFourColour, 32767, 255},
};

// Negative rows matter here: -5 read as an unsigned 16-bit value would be 65531, pass the
// threshold and give 255 instead of 0.
TEST(SampleRules, DecideEachThresholdOnTheSignedValue) {
    for (const SampleCase& c : kSampleCases) {
        EXPECT_EQ(c.apply(c.value), c.level) << c.rule << " of " << c.value;
    }
}

// Black and white serve both pixel tests. The five-colour rules use all five, so pure red, green
// and blue are no possible results.
constexpr PixelLevels kBlack{0, 0, 0};
constexpr PixelLevels kWhite{255, 255, 255};
constexpr PixelLevels kCyan{0, 255, 255};
constexpr PixelLevels kMagenta{255, 0, 255};
constexpr PixelLevels kYellow{255, 255, 0};

struct PixelCase {
    std::int16_t r, g, b;
    PixelLevels expected;
};

// The last row also rules out clipping first: 0 + 255 + 255 would be 510 and white, but the true
// sum 382 is black.
TEST(TwoColour, DecidesOnTheUnnarrowedSum) {
    const PixelCase cases[] = {
        {127, 127, 128, kBlack},         // sum 382
        {128, 128, 127, kWhite},         // sum 383, though its integer average is 127
        {-32768, 32767, 32767, kWhite},  // sum 32,766
        {32767, 32767, 32767, kWhite},   // would wrap negative in 16 bits
        {-32768, -32768, -32768, kBlack},
        {-32768, 32767, 384, kWhite},  // the extremes add up to -1: sum 383
        {-32768, 32767, 383, kBlack},  // sum 382
    };
    for (const PixelCase& c : cases) {
        EXPECT_EQ(twoColour(c.r, c.g, c.b), c.expected) << c.r << ", " << c.g << ", " << c.b;
    }
}

// Holds both expectations for one input. They differ only where blue alone is high: cyan with more
// grain, black with less.
struct FiveCase {
    std::int16_t r, g, b;
    PixelLevels moreGrain;
    PixelLevels lessGrain;
};

// Every corner of the colour cube, taken at the high/low boundary, plus out-of-range values.
const FiveCase kFiveCases[] = {
    {127, 127, 127, kBlack, kBlack},
    {128, 128, 128, kWhite, kWhite},
    {127, 128, 128, kCyan, kCyan},
    {128, 127, 128, kMagenta, kMagenta},
    {128, 128, 127, kYellow, kYellow},
    {127, 128, 127, kYellow, kYellow},
    {128, 127, 127, kMagenta, kMagenta},
    {127, 127, 128, kCyan, kBlack},
    {0, 0, 200, kCyan, kBlack},
    {-40, 300, 300, kCyan, kCyan},
    {-32768, -32768, 32767, kCyan, kBlack},
    {32767, -1, -32768, kMagenta, kMagenta},
};

TEST(FiveColour, MapsEachCornerOfTheCube) {
    for (const FiveCase& c : kFiveCases) {
        EXPECT_EQ(fiveColourMoreGrain(c.r, c.g, c.b), c.moreGrain)
            << c.r << ", " << c.g << ", " << c.b;
        EXPECT_EQ(fiveColourLessGrain(c.r, c.g, c.b), c.lessGrain)
            << c.r << ", " << c.g << ", " << c.b;
    }
}

// The pixel rules need three channels at once; the others decide sample by sample, even for
// colour. TwoColour still has the colour layout, since it writes three equal levels per pixel.
TEST(QuantizerKinds, HaveTheirScanUnitAndLayout) {
    struct Case {
        QuantizerKind kind;
        ScanUnit unit;
        Layout layout;
    };
    const Case cases[] = {
        {QuantizerKind::TwoColour, ScanUnit::Pixel, Layout::Colour},
        {QuantizerKind::FiveColourMoreGrain, ScanUnit::Pixel, Layout::Colour},
        {QuantizerKind::FiveColourLessGrain, ScanUnit::Pixel, Layout::Colour},
        {QuantizerKind::EightColour, ScanUnit::Sample, Layout::Colour},
        {QuantizerKind::TwentySevenColour, ScanUnit::Sample, Layout::Colour},
        {QuantizerKind::SixtyFourColour, ScanUnit::Sample, Layout::Colour},
        {QuantizerKind::GreyTwoLevel, ScanUnit::Sample, Layout::Grey},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanUnit(c.kind), c.unit) << static_cast<int>(c.kind);
        EXPECT_EQ(layout(c.kind), c.layout) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(samplesPerPixel(Layout::Colour), 3);
    EXPECT_EQ(samplesPerPixel(Layout::Grey), 1);
}

}  // namespace
}  // namespace zarn
