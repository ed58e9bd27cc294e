#include "dither/ErrorDiffuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zarn {
namespace {

TEST(AddShare, TruncatesTheExactSumTowardZeroAndWraps) {
    struct Case {
        std::int16_t old;
        std::int16_t error;
        std::int32_t weight;
        std::int16_t expected;
    };
    const Case cases[] = {
        {10, -1, 7, 9},   // 9.5625: not 10 + trunc(-0.4375)
        {-10, 1, 7, -9},  // -9.5625 goes up, not down
        {-1, 1, 1, 0},    // -0.9375
        {0, 15, 1, 0},    // a share below one unit is lost
        {0, 16, 1, 1},
        {32767, 32767, 7, -18434},   // 47,102 wraps
        {-32768, -32768, 7, 18432},  // -47,104 wraps
        {-32768, 32767, 5, -22528},  // -22,528.3125, in range
        {100, -55, 3, 89},           // 89.6875
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addShare(c.old, c.error, c.weight), c.expected)
            << c.old << " + " << c.error << " x " << c.weight << "/16";
    }
}

// One store for the whole suite: it is 13 MB. Each test clears what it relies on.
class ErrorDiffuserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { store_ = std::make_unique<SampleStore>(); }
    static void TearDownTestSuite() { store_.reset(); }

    static constexpr std::int32_t kInputEnd = SampleStore::kCapacity + SampleStore::kInputSlack;
    static constexpr std::int32_t kOutputEnd = SampleStore::kCapacity + SampleStore::kOutputSlack;

    void SetUp() override { fill(0, 0); }

    // Sets every entry of the input and the output array.
    static void fill(std::int16_t input, std::int16_t output) {
        std::fill_n(store_->inputData(), kInputEnd + 1, input);
        std::fill_n(store_->outputData(), kOutputEnd + 1, output);
    }

    // Puts the samples in input entries 1.. and makes them the data.
    static void load(std::initializer_list<std::int16_t> samples) {
        std::int32_t k = 1;
        for (const std::int16_t sample : samples) store_->input(k++) = sample;
        store_->count = static_cast<std::int32_t>(samples.size());
    }

    static std::vector<std::int16_t> inputs(std::int32_t first, std::int32_t last) {
        return {store_->inputData() + first, store_->inputData() + last + 1};
    }
    static std::vector<std::int16_t> outputs(std::int32_t first, std::int32_t last) {
        return {store_->outputData() + first, store_->outputData() + last + 1};
    }

    static SampleStore& store() { return *store_; }

  private:
    static inline std::unique_ptr<SampleStore> store_;
};

using V = std::vector<std::int16_t>;

TEST_F(ErrorDiffuserTest, NoDataChangesNothing) {
    fill(77, -3);
    store().count = 0;
    for (const QuantizerKind kind :
         {QuantizerKind::TwoColour, QuantizerKind::EightColour, QuantizerKind::GreyTwoLevel}) {
        ErrorDiffuser::run(store(), 5, kind);
        EXPECT_EQ(inputs(0, 40), V(41, 77));
        EXPECT_EQ(outputs(0, 40), V(41, -3));
    }
}

// A single share observed through a pass: the sample decides, and its error's 7/16 goes to
// the entry to the right, which holds `old` beforehand.
TEST_F(ErrorDiffuserTest, SharesTruncateTheSumAndWrapBothUpdateAndError) {
    struct Case {
        const char* what;
        QuantizerKind kind;
        std::initializer_list<std::int16_t> samples;
        std::int16_t old;
        std::int16_t expected;
    };
    const Case cases[] = {
        {"error -1 into 10", QuantizerKind::GreyTwoLevel, {254}, 10, 9},
        {"error 1 into -10", QuantizerKind::GreyTwoLevel, {1}, -10, -9},
        // The red error is -32,514 - 255 = -32,769, kept as 32,767; 32,767 + 7/16 of it wraps.
        {"update wraps", QuantizerKind::TwoColour, {-32514, 32767, 32767}, 32767, -18434},
        // White, so the red error is -33,023, kept as 32,513: its 7/16 is 14,224.4375.
        {"error wraps", QuantizerKind::TwoColour, {-32768, 32767, 32767}, 0, 14224},
    };
    for (const Case& c : cases) {
        SetUp();
        load(c.samples);
        const std::int32_t right = static_cast<std::int32_t>(c.samples.size()) + 1;
        store().input(right) = c.old;
        ErrorDiffuser::run(store(), 100, c.kind);
        EXPECT_EQ(store().input(right), c.expected) << c.what;
    }
}

TEST_F(ErrorDiffuserTest, GreyTwoByOneSpreadsIntoTheEntriesAfterTheData) {
    load({200, 100});
    ErrorDiffuser::run(store(), 2, QuantizerKind::GreyTwoLevel);
    EXPECT_EQ(outputs(1, 3), V({255, 0, 0}));
    // The second sample got 7/16 of -55 (75), then its below-left 3/16 (64), and was decided.
    EXPECT_EQ(inputs(1, 6), V({200, 64, 23, 17, 4, 0}));
}

// With one pixel to a row, right and below are the same pixel: it takes the 7/16 and the
// 5/16 share as two truncated updates (43.75 -> 43, then 74.25 -> 74, not 75). The 3/16
// below-left share falls back on the pixel just decided.
TEST_F(ErrorDiffuserTest, WidthOneTruncatesRightAndBelowSeparately) {
    struct Case {
        QuantizerKind kind;
        std::initializer_list<std::int16_t> samples;
        V expected;  // input entries 1..9
    };
    const Case cases[] = {
        {QuantizerKind::GreyTwoLevel, {100}, {118, 74, 6, 0, 0, 0, 0, 0, 0}},
        {QuantizerKind::EightColour, {100, 100, 100}, {118, 118, 118, 74, 74, 74, 6, 6, 6}},
        {QuantizerKind::TwoColour, {100, 100, 100}, {118, 118, 118, 74, 74, 74, 6, 6, 6}},
    };
    for (const Case& c : cases) {
        SetUp();
        load(c.samples);
        ErrorDiffuser::run(store(), 1, c.kind);
        EXPECT_EQ(inputs(1, 9), c.expected) << static_cast<int>(c.kind);
    }
}

TEST_F(ErrorDiffuserTest, BelowLeftOfARowStartReachesTheEndOfTheSameRowBeforeItIsDecided) {
    // Sample 3 gets 3/16 of 100 from sample 1 (118) and 7/16 of 43 from sample 2 (136):
    // white, where the right share alone would leave it at 118, black.
    load({100, 0, 100});
    ErrorDiffuser::run(store(), 3, QuantizerKind::GreyTwoLevel);
    EXPECT_EQ(outputs(1, 3), V({0, 0, 255}));
    EXPECT_EQ(inputs(1, 3), V({100, 43, 136}));
}

TEST_F(ErrorDiffuserTest, PartialLastPixelIsDecidedFromTheEntriesAfterTheData) {
    // Entries 5 and 6 hold 102 from earlier work and get 43.75 each from the first pixel:
    // with entry 4 (93) the sum is 383, white. Read as zeros, or without the shares, the
    // pixel would be black.
    load({100, 100, 100, 50});
    store().input(5) = 102;
    store().input(6) = 102;
    std::fill_n(store().outputData() + 1, 10, std::int16_t{-7});
    ErrorDiffuser::run(store(), 10, QuantizerKind::TwoColour);
    EXPECT_EQ(outputs(1, 8), V({0, 0, 0, 255, 255, 255, -7, -7}));
    EXPECT_EQ(inputs(4, 6), V({93, 145, 145}));
    // The blue channel of the partial pixel (entry 6, error -110) reaches N + 3W + 5.
    EXPECT_EQ(store().input(39), -6);
    EXPECT_EQ(inputs(40, 50), V(11, 0));
}

TEST_F(ErrorDiffuserTest, PureRedWrapsInRowOneHundredAndTen) {
    constexpr std::int32_t kWidth = 300;
    constexpr std::int32_t kRows = 130;
    const std::int32_t count = kWidth * kRows * 3;
    for (std::int32_t k = 1; k <= count; k += 3) store().input(k) = 255;
    store().count = count;
    ErrorDiffuser::run(store(), kWidth, QuantizerKind::TwoColour);

    // Once visited, an entry gets no more shares, so its input entry holds what was decided.
    std::vector<std::int32_t> whitePerRow;
    std::int32_t firstWrappedRow = 0;
    for (std::int32_t row = 1; row <= kRows; ++row) {
        std::int32_t white = 0;
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::int32_t red = ((row - 1) * kWidth + x) * 3 + 1;
            if (store().output(red) == 255) ++white;
            // Red errors are never negative, so a negative red sample has wrapped.
            if (store().input(red) < 0 && firstWrappedRow == 0) firstWrappedRow = row;
        }
        whitePerRow.push_back(white);
    }
    EXPECT_EQ(firstWrappedRow, 110);
    EXPECT_EQ(whitePerRow[0], kWidth / 3);
    const auto whiteIn = [&](std::int32_t first, std::int32_t last) {
        std::int32_t total = 0;
        for (std::int32_t row = first; row <= last; ++row) total += whitePerRow[row - 1];
        return static_cast<double>(total) / ((last - first + 1) * kWidth);
    };
    EXPECT_NEAR(whiteIn(1, 109), 1.0 / 3.0, 0.02);
    EXPECT_LT(whiteIn(111, kRows), 0.02);
}

// A plain restatement of the pass in floating point, where each update is computed exactly
// as a double and then truncated and wrapped. The pass must agree with it everywhere.
struct ReferencePass {
    std::vector<std::int16_t> in;
    std::vector<std::int16_t> out;

    static std::int16_t wrap(std::int64_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }

    void share(std::int32_t target, std::int16_t error, int weight) {
        const double exact = in[target] + error * weight / 16.0;
        in[target] = wrap(static_cast<std::int64_t>(std::trunc(exact)));
    }
    void spread(std::int32_t k, std::int16_t error, std::int32_t s, std::int32_t row) {
        share(k + s, error, 7);
        share(k + row + s, error, 1);
        share(k + row, error, 5);
        share(k + row - s, error, 3);
    }

    void run(std::int32_t count, std::int32_t width, QuantizerKind kind) {
        const std::int32_t s = kind == QuantizerKind::GreyTwoLevel ? 1 : 3;
        if (scanUnit(kind) == ScanUnit::Pixel) {
            for (std::int32_t k = 1; k <= count; k += 3) {
                const PixelLevels level = kind == QuantizerKind::TwoColour
                                              ? twoColour(in[k], in[k + 1], in[k + 2])
                                          : kind == QuantizerKind::FiveColourMoreGrain
                                              ? fiveColourMoreGrain(in[k], in[k + 1], in[k + 2])
                                              : fiveColourLessGrain(in[k], in[k + 1], in[k + 2]);
                const std::int16_t errors[3] = {wrap(in[k] - level.r), wrap(in[k + 1] - level.g),
                                                wrap(in[k + 2] - level.b)};
                out[k] = level.r;
                out[k + 1] = level.g;
                out[k + 2] = level.b;
                for (int c = 0; c < 3; ++c) spread(k + c, errors[c], 3, 3 * width);
            }
        } else {
            for (std::int32_t k = 1; k <= count; ++k) {
                const std::int16_t v = in[k];
                switch (kind) {
                    case QuantizerKind::EightColour:
                        out[k] = eightColour(v);
                        break;
                    case QuantizerKind::TwentySevenColour:
                        out[k] = twentySevenColour(v);
                        break;
                    case QuantizerKind::SixtyFourColour:
                        out[k] = sixtyFourColour(v);
                        break;
                    default:
                        out[k] = greyTwoLevel(v);
                        break;
                }
                spread(k, wrap(v - out[k]), s, s * width);
            }
        }
    }
};

// Names the first entry where the pass and the reference differ; empty when they agree.
std::string firstDifference(const char* array, const V& actual, const V& expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end()) return "";
    return std::string(array) + " entry " + std::to_string(a - actual.begin()) + ": " +
           std::to_string(*a) + ", expected " + std::to_string(*e);
}

TEST_F(ErrorDiffuserTest, AgreesWithAPlainFloatingPointPassOnNoisyImages) {
    const QuantizerKind kinds[] = {
        QuantizerKind::TwoColour,           QuantizerKind::FiveColourMoreGrain,
        QuantizerKind::FiveColourLessGrain, QuantizerKind::EightColour,
        QuantizerKind::TwentySevenColour,   QuantizerKind::SixtyFourColour,
        QuantizerKind::GreyTwoLevel,
    };
    // Widths 1 and 2 make targets coincide; counts off a multiple of 3 leave a partial pixel.
    // From width 3 on, the passes carry entries in registers: counts of 0 and 2 leave a
    // channel that never steps.
    const std::pair<std::int32_t, std::int32_t> shapes[] = {
        {1, 1},  {1, 8},   {2, 7},   {2, 12},  {3, 0},     {3, 2},
        {3, 31}, {5, 300}, {7, 200}, {7, 202}, {40, 3001},
    };
    std::mt19937 random(20240917);
    std::uniform_int_distribution<int> ordinary(-300, 600);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> pick(0, 9);
    for (const QuantizerKind kind : kinds) {
        for (const auto& [width, count] : shapes) {
            const std::int32_t end = count + 3 * width + 8;
            ReferencePass reference{std::vector<std::int16_t>(end + 1),
                                    std::vector<std::int16_t>(end + 1)};
            for (std::int32_t k = 1; k <= end; ++k) {
                // Mostly image-like values, some at any 16-bit value so that wraps happen;
                // the entries after the data hold leftovers of earlier work.
                reference.in[k] =
                    static_cast<std::int16_t>(pick(random) == 0 ? any(random) : ordinary(random));
                reference.out[k] = static_cast<std::int16_t>(ordinary(random));
            }
            std::copy(reference.in.begin(), reference.in.end(), store().inputData());
            std::copy(reference.out.begin(), reference.out.end(), store().outputData());
            store().count = count;
            ErrorDiffuser::run(store(), static_cast<std::int16_t>(width), kind);
            reference.run(count, width, kind);
            EXPECT_EQ(firstDifference("input", inputs(0, end), reference.in), "")
                << "kind " << static_cast<int>(kind) << " W " << width << " N " << count;
            EXPECT_EQ(firstDifference("output", outputs(0, end), reference.out), "")
                << "kind " << static_cast<int>(kind) << " W " << width << " N " << count;
        }
    }
}

// The largest images the size limits allow, and the widest image over a full store: every
// share lands in the input array's own room (the sanitizer build catches any other access)
// and the output array is not written past the data and a partial pixel.
TEST_F(ErrorDiffuserTest, LargestShapesStayInsideTheStore) {
    struct Case {
        QuantizerKind kind;
        std::int16_t width;
        std::int32_t count;
        std::int32_t highestInput;  // the last input entry the pass changes
        std::int32_t outputsAfter;  // outputs a partial last pixel writes past N
    };
    const Case cases[] = {
        {QuantizerKind::TwoColour, 1210, 3'296'040, 3'299'673, 0},
        {QuantizerKind::EightColour, 1210, 3'296'040, 3'299'673, 0},
        {QuantizerKind::GreyTwoLevel, 2100, 3'307'500, 3'309'601, 0},
        {QuantizerKind::TwoColour, 32767, 3'310'000, 3'310'000 + 3 * 32767 + 5, 2},
        {QuantizerKind::FiveColourLessGrain, 32767, 3'309'998, 3'309'998 + 3 * 32767 + 4, 1},
        {QuantizerKind::SixtyFourColour, 32767, 3'310'000, 3'310'000 + 3 * 32767 + 3, 0},
        {QuantizerKind::GreyTwoLevel, 32767, 3'310'000, 3'310'000 + 32767 + 1, 0},
    };
    constexpr std::int16_t kLeftIn = 1000;
    constexpr std::int16_t kLeftOut = -7;
    for (const Case& c : cases) {
        fill(kLeftIn, kLeftOut);
        for (std::int32_t k = 1; k <= c.count; ++k) {
            store().input(k) = static_cast<std::int16_t>((k * 37) % 256);
        }
        // A bright end makes the last errors large enough for even the 1/16 share to show.
        for (std::int32_t k = c.count - 2; k <= c.count; ++k) store().input(k) = 20000;
        store().count = c.count;
        ErrorDiffuser::run(store(), c.width, c.kind);

        const auto what = ::testing::Message() << "kind " << static_cast<int>(c.kind) << " W "
                                               << c.width << " N " << c.count;
        ASSERT_LE(c.highestInput, kInputEnd);
        EXPECT_NE(store().input(c.highestInput), kLeftIn) << what;
        EXPECT_TRUE(std::all_of(store().inputData() + c.highestInput + 1,
                                store().inputData() + kInputEnd + 1,
                                [](std::int16_t v) { return v == kLeftIn; }))
            << what;
        const std::int32_t lastOutput = c.count + c.outputsAfter;
        EXPECT_NE(store().output(lastOutput), kLeftOut) << what;
        EXPECT_TRUE(std::all_of(store().outputData() + lastOutput + 1,
                                store().outputData() + kOutputEnd + 1,
                                [](std::int16_t v) { return v == kLeftOut; }))
            << what;
        EXPECT_EQ(store().output(0), kLeftOut) << what;
    }
}

}  // namespace
}  // namespace zarn
