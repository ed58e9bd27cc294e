/*
 * Checks that selectQuantizer() picks the quantizer by image kind first, then by palette for
 * colour images, and by grain for five colours alone. Each row of the table fills a request of its
 * own, so no result depends on an earlier row.
 */
#include "app/QuantizerSelection.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// The Palette2 rows differ in grain alone and both expect TwoColour, while the same change at
// Palette5 turns FiveColourMoreGrain into FiveColourLessGrain. Grey gives GreyTwoLevel even with
// Palette64.
TEST(SelectQuantizer, UsesOnlyTheAnswersThatBelongToTheRequest) {
    struct Case {
        ImageKind kind;
        Palette palette;
        Grain grain;
        QuantizerKind expected;
    };
    // The grain and palette fields keep whatever an earlier conversion left in them; the
    // rows pair each choice with stale values of the fields it does not use.
    const Case cases[] = {
        {ImageKind::Colour, Palette::Palette2, Grain::MoreGrainy, QuantizerKind::TwoColour},
        {ImageKind::Colour, Palette::Palette2, Grain::LessGrainy, QuantizerKind::TwoColour},
        {ImageKind::Colour, Palette::Palette5, Grain::MoreGrainy,
         QuantizerKind::FiveColourMoreGrain},
        {ImageKind::Colour, Palette::Palette5, Grain::LessGrainy,
         QuantizerKind::FiveColourLessGrain},
        {ImageKind::Colour, Palette::Palette8, Grain::MoreGrainy, QuantizerKind::EightColour},
        {ImageKind::Colour, Palette::Palette8, Grain::LessGrainy, QuantizerKind::EightColour},
        {ImageKind::Colour, Palette::Palette27, Grain::LessGrainy,
         QuantizerKind::TwentySevenColour},
        {ImageKind::Colour, Palette::Palette64, Grain::MoreGrainy, QuantizerKind::SixtyFourColour},
        {ImageKind::Grey, Palette::Palette2, Grain::MoreGrainy, QuantizerKind::GreyTwoLevel},
        {ImageKind::Grey, Palette::Palette5, Grain::LessGrainy, QuantizerKind::GreyTwoLevel},
        {ImageKind::Grey, Palette::Palette64, Grain::MoreGrainy, QuantizerKind::GreyTwoLevel},
    };
    for (const Case& c : cases) {
        ConversionRequest request;
        request.kind = c.kind;
        request.palette = c.palette;
        request.grain = c.grain;
        // EXPECT_EQ lets the remaining rows run after a mismatch, so the message prints the three
        // inputs as numbers to identify the row.
        EXPECT_EQ(selectQuantizer(request), c.expected)
            << "kind " << static_cast<int>(c.kind) << " palette " << static_cast<int>(c.palette)
            << " grain " << static_cast<int>(c.grain);
    }
}

}  // namespace
}  // namespace zarn
