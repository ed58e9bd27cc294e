// zarn's library through its C face: zarn's own results (the real zarn asked about the same
// samples), the same pass over a whole fresh store beyond zarn's limits, every argument it
// refuses, and calls on many threads at once; and the reduction fed its samples a piece at
// a time, as the Python module feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dither/ErrorDiffuser.h"
#include "dither/ImageReduction.h"
#include "libzarn/IndexFeed.h"
#include "libzarn/zarn.h"
#include "tests/support/Escape.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn {
namespace {

using testing::escape;
using testing::RunOptions;
using testing::runPiped;

// Ties together the ways one palette is chosen: the C enum for the library, the menu answers for
// the zarn program, and the QuantizerKind for ErrorDiffuser and FedReduction, which the tests also
// call directly. The three must pick the same palette, or a comparison would set one palette's
// result against another's.
struct PaletteCase {
    zarn_palette palette;
    const char* name;
    const char* answers;  // zarn's menu answers that choose it
    // Samples a pixel must have for this palette; the library refuses another number with
    // ZARN_E_BANDS.
    int bands;
    QuantizerKind kind;
};

// The order matters: the palette test pairs entry i with its own kExpected[i], and the thread test
// hands the entries out by index. A palette added here needs its colours there, at the same
// position.
const PaletteCase kPalettes[] = {
    {ZARN_PALETTE_2, "2", "1\n1\n", 3, QuantizerKind::TwoColour},
    {ZARN_PALETTE_5_GRAINY, "5-grainy", "1\n2\n1\n", 3, QuantizerKind::FiveColourMoreGrain},
    {ZARN_PALETTE_5_SMOOTH, "5-smooth", "1\n2\n2\n", 3, QuantizerKind::FiveColourLessGrain},
    {ZARN_PALETTE_8, "8", "1\n3\n", 3, QuantizerKind::EightColour},
    {ZARN_PALETTE_27, "27", "1\n4\n", 3, QuantizerKind::TwentySevenColour},
    {ZARN_PALETTE_64, "64", "1\n5\n", 3, QuantizerKind::SixtyFourColour},
    {ZARN_PALETTE_BW, "bw", "2\n", 1, QuantizerKind::GreyTwoLevel},
};

struct Image {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<std::uint8_t> samples;  // packed rows
};

// A photograph stand-in: gradients running different ways in each channel, a ripple and a
// little noise, so that every palette's levels turn up and errors of both signs spread.
Image photo(int width, int height, int bands, std::uint32_t seed = 1) {
    Image image{width, height, bands, {}};
    // The cast on the first factor makes the whole product a size_t, so it is not computed in int.
    image.samples.reserve(static_cast<std::size_t>(width) * height * bands);
    std::uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // ripple runs from 0 to 39. It is added to the first channel and taken from the
            // second, so the two move against each other. At the top left it is 0 and the channels
            // start at -20, 20 and 0, which is why the values need the clamp below. Width and
            // height must be above zero, as both are divisors.
            const int ripple = (x * 7 + y * 13) % 40;
            const int channels[3] = {255 * x / width + ripple - 20, 255 * y / height - ripple + 20,
                                     255 * (x + y) / (width + height) + ripple / 2};
            for (int c = 0; c < bands; ++c) {
                noise = noise * 1664525U + 1013904223U;
                // A grey image takes the mean of the first two channels. The ripple and the
                // offsets of 20 cancel in their sum, which leaves half the sum of the two
                // gradients.
                const int base = bands == 1 ? (channels[0] + channels[1]) / 2 : channels[c];
                // The top four bits of the noise are 0 to 15, so -8 to 7 is added. The clamp has
                // to come before the cast, which alone would turn -20 into 236.
                image.samples.push_back(static_cast<std::uint8_t>(
                    std::clamp(base + static_cast<int>(noise >> 28) - 8, 0, 255)));
            }
        }
    }
    return image;
}

std::vector<std::uint8_t> reduced(const Image& image, zarn_palette palette) {
    std::vector<std::uint8_t> out(image.samples.size());
    const std::size_t row = static_cast<std::size_t>(image.width) * image.bands;
    const int code = zarn_reduce(image.samples.data(), row, image.width, image.height, image.bands,
                                 palette, out.data(), row);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one. After a refusal the caller still gets a vector of the full size,
    // and the failure is already recorded.
    EXPECT_EQ(code, ZARN_OK) << zarn_error_text(code);
    return out;
}

// What the zarn program writes for the image, given as a plain-text file: the samples
// after its four header lines.
std::vector<std::uint8_t> byZarn(const Image& image, const PaletteCase& palette) {
    const testing::ScratchDirectory files("zarn-library-test");
    // The magic has to follow the bands: P3 files hold three samples a pixel and P2 files one.
    std::string text = std::string(image.bands == 3 ? "P3" : "P2") + "\n# photo\n" +
                       std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (const std::uint8_t sample : image.samples) text += std::to_string(sample) + "\n";
    files.write("in.ppm", text);
    RunOptions run;
    run.arguments = {"in.ppm", "out.ppm"};
    run.workingDirectory = files.path().string();
    // The palette's own answers go first on standard input; the lines after them are the same
    // whichever palette is chosen.
    const auto result = runPiped(ZARN_BINARY, std::string(palette.answers) + ",\n,\nne\n", run);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    std::istringstream output(files.read("out.ppm"));
    std::string line;
    for (int header = 0; header < 4; ++header) std::getline(output, line);
    std::vector<std::uint8_t> samples;
    samples.reserve(image.samples.size());
    // Takes numbers parted by any white space until one cannot be read, so the line breaks between
    // the columns play no part. A file cut short gives fewer samples, which the caller notices by
    // comparing the sizes.
    for (int value = 0; output >> value;) samples.push_back(static_cast<std::uint8_t>(value));
    return samples;
}

TEST(LibraryReduce, GivesZarnsOwnResultForEveryPaletteAtSmallOddAndFullSizes) {
    for (const PaletteCase& palette : kPalettes) {
        // The largest size depends on the bands, since a pixel costs three samples or one: 1210 x
        // 908 x 3 is 3,296,040 and 2100 x 1575 is 3,307,500, so either way about 3.3 million
        // samples go through.
        const std::pair<int, int> sizes[] = {
            {3, 2}, {333, 217}, palette.bands == 3 ? std::pair{1210, 908} : std::pair{2100, 1575}};
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(palette.name) + " at " + std::to_string(width) + "x" +
                         std::to_string(height));
            const Image image = photo(width, height, palette.bands);
            const std::vector<std::uint8_t> expected = byZarn(image, palette);
            ASSERT_EQ(expected.size(), image.samples.size());
            EXPECT_TRUE(reduced(image, palette.palette) == expected) << "not zarn's result";
        }
    }
}

// The rows may lie anywhere the strides say, and the result may replace the samples.
TEST(LibraryReduce, StridesAndInPlaceGiveThePackedResult) {
    for (const PaletteCase& palette : kPalettes) {
        SCOPED_TRACE(palette.name);
        const Image image = photo(97, 61, palette.bands, 7);
        const std::vector<std::uint8_t> packed = reduced(image, palette.palette);
        const std::size_t row = static_cast<std::size_t>(image.width) * image.bands;
        // The two gaps differ, so that one stride used in place of the other shows. A colour row
        // here is 291 bytes, with 304 from row to row in the samples and 296 in the output.
        const std::size_t stride = row + 13;
        const std::size_t outStride = row + 5;
        // 0xEE is 238, which is not a level of any palette here (they use 0, 96, 127, 159 and
        // 255), so a level written into a gap cannot pass for the filler.
        std::vector<std::uint8_t> spaced(stride * image.height, 0xEE);
        for (int y = 0; y < image.height; ++y) {
            std::copy_n(image.samples.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                        spaced.begin() + static_cast<std::ptrdiff_t>(y * stride));
        }
        const std::vector<std::uint8_t> before = spaced;
        std::vector<std::uint8_t> out(outStride * image.height, 0xEE);
        ASSERT_EQ(zarn_reduce(spaced.data(), stride, image.width, image.height, image.bands,
                              palette.palette, out.data(), outStride),
                  ZARN_OK);
        EXPECT_TRUE(spaced == before) << "the samples were changed";
        // The in-place call has to come second, since it overwrites the samples the first one
        // reads. It passes the same start and the same stride for both sides; an output laid over
        // the samples in another stride is refused as an overlap.
        ASSERT_EQ(zarn_reduce(spaced.data(), stride, image.width, image.height, image.bands,
                              palette.palette, spaced.data(), stride),
                  ZARN_OK);
        for (int y = 0; y < image.height; ++y) {
            const auto expected = packed.begin() + static_cast<std::ptrdiff_t>(y * row);
            EXPECT_TRUE(std::equal(expected, expected + static_cast<std::ptrdiff_t>(row),
                                   out.begin() + static_cast<std::ptrdiff_t>(y * outStride)))
                << "row " << y;
            EXPECT_TRUE(std::equal(expected, expected + static_cast<std::ptrdiff_t>(row),
                                   spaced.begin() + static_cast<std::ptrdiff_t>(y * stride)))
                << "row " << y << " in place";
            // The bytes between the rows are the caller's and stay as they were.
            EXPECT_EQ(out[y * outStride + row], 0xEE);
            EXPECT_EQ(spaced[y * stride + row], 0xEE);
        }
    }
}

// A pixel's index names the very colour its levels are, in zarn_palette_colours' order;
// rows may lie apart, and the indices may take the samples' own rows.
TEST(LibraryIndices, NameEachPixelsColourInThePalettesOrder) {
    for (const PaletteCase& palette : kPalettes) {
        SCOPED_TRACE(palette.name);
        // Three bytes a colour, with room for the largest palette; count tells how many of the
        // triples were filled in.
        std::uint8_t rgb[3 * ZARN_MAX_COLOURS] = {};
        int count = 0;
        ASSERT_EQ(zarn_palette_colours(palette.palette, rgb, &count), ZARN_OK);
        // Noise, so that every colour turns up; wide enough for a band of several rows and
        // a row that spans two bands.
        Image image{1201, 83, palette.bands, {}};
        std::uint32_t noise = 5;
        image.samples.resize(1201U * 83U * static_cast<unsigned>(palette.bands));
        for (std::uint8_t& sample : image.samples) {
            noise = noise * 1664525U + 1013904223U;
            sample = static_cast<std::uint8_t>(noise >> 24);
        }
        // The levels of the same samples are the reference: looking a pixel's index up in rgb must
        // give back the levels zarn_reduce chose for that pixel.
        const std::vector<std::uint8_t> levels = reduced(image, palette.palette);
        const std::size_t row = static_cast<std::size_t>(image.width) * image.bands;
        const std::size_t width = static_cast<std::size_t>(image.width);
        const std::size_t stride = width + 7;
        std::vector<std::uint8_t> indices(stride * image.height, 0xEE);
        ASSERT_EQ(zarn_reduce_indices(image.samples.data(), row, image.width, image.height,
                                      image.bands, palette.palette, indices.data(), stride),
                  ZARN_OK);
        std::vector<std::uint8_t> inPlace = image.samples;
        // In place the indices keep the samples' stride but lie one byte apart, so pixel x of row
        // y is read at y * row + x below, and not at y * row + x * bands.
        ASSERT_EQ(zarn_reduce_indices(inPlace.data(), row, image.width, image.height, image.bands,
                                      palette.palette, inPlace.data(), row),
                  ZARN_OK);
        std::set<int> used;
        for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                const int index = indices[y * stride + x];
                // Stops the test before rgb is read: an index of count or more would name a triple
                // that was never filled in.
                ASSERT_LT(index, count) << "pixel " << x << ", " << y;
                used.insert(index);
                const std::uint8_t* level = &levels[y * row + x * image.bands];
                for (int c = 0; c < 3; ++c) {
                    // A grey pixel has one level, which must equal all three parts of its colour,
                    // hence the fixed 0. In the palette of 8, index 5 names the triple at rgb[15]:
                    // 255, 0, 255.
                    ASSERT_EQ(rgb[3 * index + c], level[palette.bands == 3 ? c : 0])
                        << "pixel " << x << ", " << y;
                }
                ASSERT_EQ(inPlace[y * row + x], index) << "in place, pixel " << x << ", " << y;
            }
            EXPECT_EQ(indices[y * stride + width], 0xEE) << "written between the rows";
        }
        // The indices are all below count, so count different ones mean that each colour was met
        // at least once. Otherwise a colour the samples never reach would go unchecked above.
        EXPECT_EQ(static_cast<int>(used.size()), count) << "a colour the photo never takes";
    }
}

// Beyond zarn's limits there is no program to ask; the reference is the pass itself over a
// whole, fresh, zeroed store with room for the image. The shapes cross the bands the
// library works in, and pass zarn's largest width.
TEST(LibraryReduce, BeyondZarnsLimitsIsThePassOverAWholeFreshStore) {
    struct Shape {
        int width;
        int height;
    };
    const Shape kShapes[] = {{1, 30'000}, {2, 17'000}, {3, 12'000}, {1500, 1000}, {40'000, 5}};
    for (const PaletteCase& palette : kPalettes) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(palette.name) + " at " + std::to_string(shape.width) + "x" +
                         std::to_string(shape.height));
            const Image image = photo(shape.width, shape.height, palette.bands, 3);
            const auto count = static_cast<std::int32_t>(image.samples.size());
            // The diffuser counts samples from 1, so the image starts at element 1 of both
            // vectors. The zeros behind it leave at least one row of room past the last sample:
            // 40,000 x 5 in colour is 600,000 samples in a vector of 720,006. Both vectors are
            // made anew for each shape, so nothing is carried over from the one before.
            std::vector<std::int16_t> in(static_cast<std::size_t>(count) + 3 * shape.width + 6);
            std::vector<std::int16_t> out(static_cast<std::size_t>(count) + 3);
            std::copy(image.samples.begin(), image.samples.end(), in.begin() + 1);
            ErrorDiffuser::diffuse(in.data(), out.data(), count, shape.width, palette.kind);
            const std::vector<std::uint8_t> library = reduced(image, palette.palette);
            // The library's bytes set the length of the comparison, and out is read from element 1
            // to match. Bytes and 16-bit samples are compared by value.
            EXPECT_TRUE(std::equal(library.begin(), library.end(), out.begin() + 1))
                << "not the whole store's result";
        }
    }
}

TEST(LibraryArguments, EachFaultIsRefusedWithItsCodeBeforeAnyWork) {
    std::uint8_t samples[64] = {};
    std::uint8_t out[64] = {};
    struct Call {
        const char* what;
        const std::uint8_t* samples;
        std::size_t stride;
        int width;
        int height;
        int bands;
        zarn_palette palette;
        std::uint8_t* out;
        std::size_t outStride;
        int expected;
    };
    const auto palette7 = static_cast<zarn_palette>(7);
    // The faulty entries vary the good call. Four bands raises both strides to 8, as 2 x 4 samples
    // would not fit in 6 and the stride could be blamed instead. The row too long has 600,000,000
    // samples and a stride of SIZE_MAX, so that the stride is not short. Three rows SIZE_MAX / 2
    // apart reach 2 * (SIZE_MAX / 2) + 6 bytes, which would wrap to 4 in size_t and look small.
    // The in-place entry writes into samples and stands last, so no other entry sees them changed.
    const Call kCalls[] = {
        {"a good call", samples, 6, 2, 2, 3, ZARN_PALETTE_8, out, 6, ZARN_OK},
        {"null samples", nullptr, 6, 2, 2, 3, ZARN_PALETTE_8, out, 6, ZARN_E_NULL},
        {"null output", samples, 6, 2, 2, 3, ZARN_PALETTE_8, nullptr, 6, ZARN_E_NULL},
        {"zero width", samples, 6, 0, 2, 3, ZARN_PALETTE_8, out, 6, ZARN_E_SIZE},
        {"negative height", samples, 6, 2, -1, 3, ZARN_PALETTE_8, out, 6, ZARN_E_SIZE},
        {"short stride", samples, 5, 2, 2, 3, ZARN_PALETTE_8, out, 6, ZARN_E_STRIDE},
        {"short output stride", samples, 6, 2, 2, 3, ZARN_PALETTE_8, out, 5, ZARN_E_STRIDE},
        {"grey for a colour palette", samples, 6, 2, 2, 1, ZARN_PALETTE_8, out, 6, ZARN_E_BANDS},
        {"colour for bw", samples, 6, 2, 2, 3, ZARN_PALETTE_BW, out, 6, ZARN_E_BANDS},
        {"four bands", samples, 8, 2, 2, 4, ZARN_PALETTE_8, out, 8, ZARN_E_BANDS},
        {"no such palette", samples, 6, 2, 2, 3, palette7, out, 6, ZARN_E_PALETTE},
        {"a row too long", samples, SIZE_MAX, 200'000'000, 1, 3, ZARN_PALETTE_8, out, SIZE_MAX,
         ZARN_E_TOO_LARGE},
        {"rows past the address space", samples, SIZE_MAX / 2, 2, 3, 3, ZARN_PALETTE_8, out, 6,
         ZARN_E_TOO_LARGE},
        {"output rows past the address space", samples, 6, 2, 3, 3, ZARN_PALETTE_8, out,
         SIZE_MAX / 2, ZARN_E_TOO_LARGE},
        {"output one row on", samples, 6, 2, 2, 3, ZARN_PALETTE_8, samples + 6, 6, ZARN_E_OVERLAP},
        {"output over the rows in another stride", samples, 12, 2, 2, 3, ZARN_PALETTE_8, samples, 6,
         ZARN_E_OVERLAP},
        {"output in place", samples, 6, 2, 2, 3, ZARN_PALETTE_8, samples, 6, ZARN_OK},
    };
    for (const Call& call : kCalls) {
        // Filled again for each call, because the good call writes here; after a refusal all 64
        // marks must still stand.
        std::fill(std::begin(out), std::end(out), 0xAB);
        const int code = zarn_reduce(call.samples, call.stride, call.width, call.height, call.bands,
                                     call.palette, call.out, call.outStride);
        EXPECT_EQ(code, call.expected) << call.what << ": " << zarn_error_text(code);
        if (call.expected != ZARN_OK) {
            EXPECT_EQ(std::count(std::begin(out), std::end(out), 0xAB), 64)
                << call.what << ": the output was written";
        }
    }
}

// The indices are a byte a pixel: their stride and extent are checked against that, and
// the samples' own checks hold as for the levels.
TEST(LibraryArguments, IndicesAreCheckedAsRowsOfOneByteAPixel) {
    std::uint8_t samples[64] = {};
    std::uint8_t indices[64] = {};
    struct Call {
        const char* what;
        std::size_t stride;
        int bands;
        zarn_palette palette;
        std::uint8_t* indices;
        std::size_t indicesStride;
        int expected;
    };
    // The call below fixes the size at 2 x 3 pixels, so a colour row is 6 bytes of samples and 2
    // of indices. With a stride of SIZE_MAX / 2 the indices would reach 2 * (SIZE_MAX / 2) + 2
    // bytes, which wraps to 0 in size_t. Written from the samples' own start, the indices are
    // taken with the samples' stride of 6 and refused with a stride of 2.
    const Call kCalls[] = {
        {"rows of a byte a pixel", 6, 3, ZARN_PALETTE_27, indices, 2, ZARN_OK},
        {"grey rows of a byte a pixel", 2, 1, ZARN_PALETTE_BW, indices, 2, ZARN_OK},
        {"a stride under a pixel a byte", 6, 3, ZARN_PALETTE_27, indices, 1, ZARN_E_STRIDE},
        {"a short sample stride", 5, 3, ZARN_PALETTE_27, indices, 2, ZARN_E_STRIDE},
        {"null indices", 6, 3, ZARN_PALETTE_27, nullptr, 2, ZARN_E_NULL},
        {"colour for bw", 6, 3, ZARN_PALETTE_BW, indices, 2, ZARN_E_BANDS},
        {"indices past the address space", 6, 3, ZARN_PALETTE_27, indices, SIZE_MAX / 2,
         ZARN_E_TOO_LARGE},
        {"indices in place", 6, 3, ZARN_PALETTE_27, samples, 6, ZARN_OK},
        {"indices a row into the samples", 6, 3, ZARN_PALETTE_27, samples + 6, 6, ZARN_E_OVERLAP},
        {"indices packed over the samples", 6, 3, ZARN_PALETTE_27, samples, 2, ZARN_E_OVERLAP},
    };
    for (const Call& call : kCalls) {
        std::fill(std::begin(indices), std::end(indices), 0xAB);
        const int code = zarn_reduce_indices(samples, call.stride, 2, 3, call.bands, call.palette,
                                             call.indices, call.indicesStride);
        EXPECT_EQ(code, call.expected) << call.what << ": " << zarn_error_text(code);
        if (call.expected != ZARN_OK) {
            EXPECT_EQ(std::count(std::begin(indices), std::end(indices), 0xAB), 64)
                << call.what << ": the indices were written";
        }
    }
}

TEST(LibraryArguments, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    // A set keeps equal texts once, so ZARN_E_INTERNAL + 1 of them means that the codes run from 0
    // and no two share a text. The loop relies on ZARN_E_INTERNAL being the last code; one added
    // after it would not be covered.
    for (int code = ZARN_OK; code <= ZARN_E_INTERNAL; ++code) texts.insert(zarn_error_text(code));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(ZARN_E_INTERNAL + 1));
    for (const int unknown : {-1, ZARN_E_INTERNAL + 1, 1000}) {
        // Checked first, because the next line makes a std::string from the pointer, which must
        // not be null. An unknown code gets a text too, but none that belongs to a known code.
        ASSERT_NE(zarn_error_text(unknown), nullptr);
        EXPECT_EQ(texts.count(zarn_error_text(unknown)), 0U) << unknown;
    }
    EXPECT_STREQ(zarn_version(), ZARN_PROJECT_VERSION);
}

TEST(LibraryPalette, ColoursAreEveryLevelTheRulesDecide) {
    const std::set<std::uint32_t> kBlackWhite = {0x000000, 0xFFFFFF};
    // Every mix of the given levels over the three channels, packed as 0xRRGGBB: 2, 3 and 4 levels
    // give 8, 27 and 64 colours.
    const auto cube = [](std::initializer_list<std::uint32_t> levels) {
        std::set<std::uint32_t> colours;
        for (const std::uint32_t r : levels) {
            for (const std::uint32_t g : levels) {
                for (const std::uint32_t b : levels) colours.insert(r << 16 | g << 8 | b);
            }
        }
        return colours;
    };
    const std::set<std::uint32_t> kFive = {0x000000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    // In the order of kPalettes. The two palettes of five have the same colours and differ only in
    // their QuantizerKind, so they share a set, as do 2 and bw.
    const std::set<std::uint32_t> kExpected[] = {
        kBlackWhite, kFive, kFive, cube({0, 255}), cube({0, 127, 255}), cube({0, 96, 159, 255}),
        kBlackWhite,
    };
    for (std::size_t i = 0; i < std::size(kPalettes); ++i) {
        const PaletteCase& palette = kPalettes[i];
        SCOPED_TRACE(palette.name);
        std::uint8_t rgb[3 * ZARN_MAX_COLOURS] = {};
        int count = -1;
        ASSERT_EQ(zarn_palette_colours(palette.palette, rgb, &count), ZARN_OK);
        std::vector<std::uint32_t> colours;
        for (int c = 0; c < count; ++c) {
            // Each byte is widened before it is shifted. With red on top, the order of the numbers
            // is the order by red, then green, then blue, which the check below asks of the
            // palette: 0, 127, 255 becomes 0x007FFF.
            colours.push_back(std::uint32_t{rgb[3 * c]} << 16 | std::uint32_t{rgb[3 * c + 1]} << 8 |
                              rgb[3 * c + 2]);
        }
        EXPECT_TRUE(std::is_sorted(colours.begin(), colours.end()));
        EXPECT_EQ(std::set<std::uint32_t>(colours.begin(), colours.end()), kExpected[i]);
    }
    int count = 0;
    std::uint8_t rgb[3 * ZARN_MAX_COLOURS];
    EXPECT_EQ(zarn_palette_colours(static_cast<zarn_palette>(7), rgb, &count), ZARN_E_PALETTE);
    EXPECT_EQ(zarn_palette_colours(ZARN_PALETTE_8, nullptr, &count), ZARN_E_NULL);
}

// Nothing is shared between calls: images reduced on many threads at once come out as
// they do one after the other.
TEST(LibraryThreads, CallsSideBySideGiveTheResultsOfCallsOneByOne) {
    constexpr int kThreads = 6;
    std::vector<Image> images;
    std::vector<std::vector<std::uint8_t>> expected;
    // The reference results are made here one by one, before any thread starts. Each image has its
    // own width (400 to 405), seed and palette, so results mixed up between threads would not
    // match.
    for (int t = 0; t < kThreads; ++t) {
        const PaletteCase& palette = kPalettes[static_cast<std::size_t>(t) % std::size(kPalettes)];
        images.push_back(photo(400 + t, 300, palette.bands, static_cast<std::uint32_t>(t)));
        expected.push_back(reduced(images.back(), palette.palette));
    }
    // Sized before the threads start: each thread then assigns to its own element, and the outer
    // vector never moves while they run.
    std::vector<std::vector<std::uint8_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing it while the thread runs. The
        // images are shared by reference but only read.
        threads.emplace_back([&, t] {
            const PaletteCase& palette =
                kPalettes[static_cast<std::size_t>(t) % std::size(kPalettes)];
            // Repeated so that the calls have more chance to overlap; the result kept is that of
            // the last round.
            for (int round = 0; round < 5; ++round)
                results[t] = reduced(images[t], palette.palette);
        });
    }
    // All threads are joined before any result is read, so the comparison below cannot race with a
    // write.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(results[t] == expected[t]) << "thread " << t;
}

// Pieces of the sizes given, in turn, to the end of the samples.
template <typename Feed>
void feedInPieces(Feed& feed, const std::vector<std::uint8_t>& samples,
                  const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    for (std::size_t turn = 0; at < samples.size(); ++turn) {
        // The sizes are used in a circle and the last piece is cut to what is left: 10 samples in
        // sizes 4 and 3 go as 4, 3, 3. The list must not be empty, and at least one size must be
        // above zero, or the loop would never end.
        const std::size_t count = std::min(sizes[turn % sizes.size()], samples.size() - at);
        feed.feed(samples.data() + at, count);
        at += count;
    }
}

// However the samples are cut (inside a pixel, inside a row, across the bands the store
// diffuses, all at once), the fed reduction writes what reduceImage writes for the whole
// image, as levels and as indices.
TEST(FedReduction, AnyPiecesGiveTheWholeImagesResult) {
    struct Shape {
        int width;
        int height;
    };
    // Widths 1 to 3 run over several of the store's bands; 1201 has several rows a band.
    const Shape kShapes[] = {{1, 70'000}, {2, 40'000}, {3, 25'000}, {1201, 40}};
    for (const PaletteCase& palette : kPalettes) {
        for (const Shape& shape : kShapes) {
            const Image image = photo(shape.width, shape.height, palette.bands, 11);
            const std::size_t row = static_cast<std::size_t>(shape.width) * palette.bands;
            // The references come from the C functions over the whole image, one for each form of
            // output.
            const std::vector<std::uint8_t> levels = reduced(image, palette.palette);
            std::vector<std::uint8_t> indices(static_cast<std::size_t>(shape.width) * shape.height);
            ASSERT_EQ(zarn_reduce_indices(image.samples.data(), row, shape.width, shape.height,
                                          palette.bands, palette.palette, indices.data(),
                                          static_cast<std::size_t>(shape.width)),
                      ZARN_OK);
            // A grey image one pixel wide has a row of 1, where row - 1 would be 0 and
            // feedInPieces would never move on, hence the choice. 32'771 is not a multiple of
            // three, so colour pieces of that size end inside a pixel. The last entry gives the
            // image in one piece.
            const std::vector<std::vector<std::size_t>> kCuts = {{1},
                                                                 {2},
                                                                 {row > 1 ? row - 1 : 1},
                                                                 {row + 1},
                                                                 {32'771},
                                                                 {5, 1, 33'000, 2, 7},
                                                                 {image.samples.size()}};
            for (const std::vector<std::size_t>& sizes : kCuts) {
                SCOPED_TRACE(std::string(palette.name) + " at " + std::to_string(shape.width) +
                             "x" + std::to_string(shape.height) + " in pieces of " +
                             std::to_string(sizes.front()) + (sizes.size() > 1 ? ", ..." : ""));
                std::vector<std::uint8_t> out(levels.size(), 0xEE);
                // Both reductions are made anew for each way of cutting, as one takes its image
                // once from start to end. The output is a pointer with its stride: a row of
                // samples for the levels, one byte a pixel for the indices.
                FedReduction asLevels(shape.width, shape.height, palette.kind, {out.data(), row},
                                      ReducedForm::Levels);
                std::vector<std::uint8_t> outIndices(indices.size(), 0xEE);
                FedReduction asIndices(shape.width, shape.height, palette.kind,
                                       {outIndices.data(), static_cast<std::size_t>(shape.width)},
                                       ReducedForm::Indices);
                feedInPieces(asLevels, image.samples, sizes);
                feedInPieces(asIndices, image.samples, sizes);
                EXPECT_EQ(asLevels.remaining(), 0U);
                EXPECT_TRUE(out == levels) << "levels";
                EXPECT_TRUE(outIndices == indices) << "indices";
            }
        }
    }
}

// A row's result is written only once the two rows after it have come, or the last: the
// rows written so far are whole, and the rest untouched.
TEST(FedReduction, WritesARowOnlyOnceTheRowsAfterItHaveCome) {
    const Image image = photo(5'000, 12, 3, 4);  // two rows to a band
    const std::size_t row = 15'000;
    const std::vector<std::uint8_t> levels = reduced(image, ZARN_PALETTE_27);
    std::vector<std::uint8_t> out(levels.size(), 0xEE);
    FedReduction reduction(5'000, 12, QuantizerKind::TwentySevenColour, {out.data(), row},
                           ReducedForm::Levels);
    const auto written = [&] {
        // Counts the rows from the top that already hold their final levels, then checks that
        // everything below still holds the filler. The levels of this palette are 0, 127 and 255,
        // so an untouched row of 0xEE is never counted as written. The test against 12 keeps the
        // comparison inside the vectors once the image is complete.
        std::size_t rows = 0;
        while (rows < 12 && std::equal(out.begin() + static_cast<std::ptrdiff_t>(rows * row),
                                       out.begin() + static_cast<std::ptrdiff_t>((rows + 1) * row),
                                       levels.begin() + static_cast<std::ptrdiff_t>(rows * row))) {
            ++rows;
        }
        EXPECT_EQ(
            std::count(out.begin() + static_cast<std::ptrdiff_t>(rows * row), out.end(), 0xEE),
            static_cast<std::ptrdiff_t>(out.size() - rows * row));
        return rows;
    };
    // Rows fed, and the rows whose results are then out: a band of two rows goes once
    // the two after it are in; the last rows once the last is.
    const std::pair<std::size_t, std::size_t> kSteps[] = {{1, 0}, {3, 0},  {4, 2},  {5, 2},
                                                          {6, 4}, {11, 8}, {12, 12}};
    std::size_t fed = 0;
    for (const auto& [rows, done] : kSteps) {
        // Feeds the rows since the last step. For the fourth row one sample is held back, 14,999
        // of 15,000, to show that a single missing sample still keeps the first band from being
        // written.
        reduction.feed(image.samples.data() + fed * row, (rows - fed) * row - (rows == 4 ? 1 : 0));
        if (rows == 4) {
            EXPECT_EQ(written(), 0U) << "a row written before the whole of the rows after it";
            // The sample held back is the last of row four, number 59,999 counted from 0. With it
            // the band of the first two rows may go out.
            reduction.feed(image.samples.data() + rows * row - 1, 1);
        }
        fed = rows;
        EXPECT_EQ(written(), done) << "after " << rows << " rows";
        // Counts samples, not rows or pixels: after four rows, 8 x 15,000 = 120,000 are still to
        // come.
        EXPECT_EQ(reduction.remaining(), (12 - rows) * row);
    }
}

// The module's feed: zarn_reduce_indices' result, however the bytes are cut; each thing the
// library refuses, refused before any work with the library's own sentence.
TEST(LibraryFeed, GivesTheIndicesOfTheWholeImage) {
    for (const PaletteCase& palette : kPalettes) {
        SCOPED_TRACE(palette.name);
        const Image image = photo(301, 203, palette.bands, 12);
        const std::size_t row = static_cast<std::size_t>(image.width) * image.bands;
        std::vector<std::uint8_t> expected(301U * 203U);
        ASSERT_EQ(zarn_reduce_indices(image.samples.data(), row, image.width, image.height,
                                      image.bands, palette.palette, expected.data(), 301),
                  ZARN_OK);
        std::vector<std::uint8_t> indices(expected.size(), 0xEE);
        IndexFeed feed(image.width, image.height, image.bands, palette.palette, indices.data());
        // Before the first piece remaining() is the whole image in samples, three for each colour
        // pixel, although only one index a pixel is written.
        EXPECT_EQ(feed.remaining(), image.samples.size());
        // The pieces fall out of step with the rows: row + 2 is 905 for a colour image and 303 for
        // a grey one.
        feedInPieces(feed, image.samples, {4'099, 1, row + 2});
        EXPECT_EQ(feed.remaining(), 0U);
        EXPECT_TRUE(indices == expected);
    }
}

TEST(LibraryFeed, RefusesWhatTheLibraryRefuses) {
    // Exactly one byte for each pixel of the 7 x 5 image fed further down, so indices + 34 is its
    // last byte.
    std::uint8_t indices[35] = {};
    struct Making {
        const char* what;
        int width;
        int height;
        int bands;
        zarn_palette palette;
        std::uint8_t* indices;
        int code;
    };
    // 178'956'950 colour pixels make 536,870,850 samples, which is over the longest row by two;
    // one pixel fewer would fit. The grey entry goes over it by a single sample.
    const Making kMakings[] = {
        {"null indices", 2, 2, 3, ZARN_PALETTE_8, nullptr, ZARN_E_NULL},
        {"no such palette", 2, 2, 3, static_cast<zarn_palette>(7), indices, ZARN_E_PALETTE},
        {"grey for a colour palette", 2, 2, 1, ZARN_PALETTE_8, indices, ZARN_E_BANDS},
        {"colour for bw", 2, 2, 3, ZARN_PALETTE_BW, indices, ZARN_E_BANDS},
        {"zero width", 0, 2, 3, ZARN_PALETTE_8, indices, ZARN_E_SIZE},
        {"negative height", 2, -1, 1, ZARN_PALETTE_BW, indices, ZARN_E_SIZE},
        {"a row too long", 178'956'950, 1, 3, ZARN_PALETTE_8, indices, ZARN_E_TOO_LARGE},
        {"a grey row too long", ZARN_MAX_ROW_SAMPLES + 1, 1, 1, ZARN_PALETTE_BW, indices,
         ZARN_E_TOO_LARGE},
    };
    for (const Making& making : kMakings) {
        try {
            IndexFeed feed(making.width, making.height, making.bands, making.palette,
                           making.indices);
            // Reached only when the constructor did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << making.what << ": made";
        } catch (const std::invalid_argument& refused) {
            // The exception carries no code, so the refusal is recognised by its sentence, which
            // differs from code to code.
            EXPECT_STREQ(refused.what(), zarn_error_text(making.code)) << making.what;
        }
    }

    // 7 x 5 x 3 is 105 samples. The first piece takes 100 and leaves 5, so that the refusals below
    // meet a feed already under way.
    const Image image = photo(7, 5, 3, 13);
    IndexFeed feed(7, 5, 3, ZARN_PALETTE_64, indices);
    feed.feed(image.samples.data(), 100);
    // One more than the 5 that are left. The count has to be refused before the piece is read, as
    // its sixth byte lies past the end of the image's samples.
    EXPECT_THROW(feed.feed(image.samples.data() + 100, 6), std::invalid_argument)
        << "more than the image holds";
    // A piece may not come from the memory the indices are written to; the first and the last byte
    // are tried, the two ends of that range.
    EXPECT_THROW(feed.feed(indices, 1), std::invalid_argument) << "from the indices";
    EXPECT_THROW(feed.feed(indices + 34, 1), std::invalid_argument) << "from the last";
    // The three refusals must leave the feed as it was, so that the caller can go on with a
    // correct piece.
    EXPECT_EQ(feed.remaining(), 5U) << "a refused piece was taken";
    // An empty piece is taken and changes nothing; the 5 samples after it still complete the
    // image.
    feed.feed(image.samples.data() + 100, 0);
    feed.feed(image.samples.data() + 100, 5);
    EXPECT_EQ(feed.remaining(), 0U);
}

}  // namespace
}  // namespace zarn
