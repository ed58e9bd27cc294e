// The edges of what zarn's library takes, each at the edge and one past it: the extent of
// the rows against the address space, an output right next to the samples, the longest
// row, and a palette asked for without a count to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "libzarn/zarn.h"

namespace zarn {
namespace {

constexpr std::size_t kPtrdiffMax = static_cast<std::size_t>(PTRDIFF_MAX);
// The longest row the library takes, in samples, as zarn.h documents it.
constexpr int kLongestRow = (1 << 29) - 64;

struct Call {
    const char* what;
    std::size_t samplesAt;  // offsets into one buffer of the test's
    std::size_t stride;
    int width;
    int height;
    int bands;
    std::size_t outAt;
    std::size_t outStride;
    int expected;
};

// Calls whose extents are far larger than any memory: each is refused before anything is
// read, and where the extent is taken the output is set over the samples, so that the
// call is refused as an overlap instead of reading past the buffer. An overlap thus shows
// that the size was taken, and TOO_LARGE that it was not.
TEST(LibraryBounds, RowsReachingPastPtrdiffMaxAreTooLargeAndThoseUpToItAreTaken) {
    std::vector<std::uint8_t> buffer(64, 0x5A);
    const Call kCalls[] = {
        {"two rows ending at PTRDIFF_MAX", 0, kPtrdiffMax - 6, 2, 2, 3, 32, 6, ZARN_E_OVERLAP},
        {"two rows ending one past PTRDIFF_MAX", 0, kPtrdiffMax - 5, 2, 2, 3, 32, 6,
         ZARN_E_TOO_LARGE},
        {"three rows of 2^62 bytes", 0, std::size_t{1} << 62, 2, 3, 3, 32, 6, ZARN_E_TOO_LARGE},
        {"output rows ending at PTRDIFF_MAX", 32, 6, 2, 2, 3, 0, kPtrdiffMax - 6, ZARN_E_OVERLAP},
        {"output rows ending one past PTRDIFF_MAX", 32, 6, 2, 2, 3, 0, kPtrdiffMax - 5,
         ZARN_E_TOO_LARGE},
        {"a grey row of the longest length", 0, kLongestRow, kLongestRow, 1, 1, 1, kLongestRow,
         ZARN_E_OVERLAP},
        {"a grey row one sample longer", 0, kLongestRow + 1U, kLongestRow + 1, 1, 1, 1,
         kLongestRow + 1U, ZARN_E_TOO_LARGE},
        {"the widest colour row", 0, kLongestRow, kLongestRow / 3, 1, 3, 1, kLongestRow,
         ZARN_E_OVERLAP},
        {"a colour row one pixel wider", 0, kLongestRow + 3U, kLongestRow / 3 + 1, 1, 3, 1,
         kLongestRow + 3U, ZARN_E_TOO_LARGE},
    };
    for (const Call& call : kCalls) {
        const int code =
            zarn_reduce(buffer.data() + call.samplesAt, call.stride, call.width, call.height,
                        call.bands, call.bands == 1 ? ZARN_PALETTE_BW : ZARN_PALETTE_8,
                        buffer.data() + call.outAt, call.outStride);
        EXPECT_EQ(code, call.expected) << call.what << ": " << zarn_error_text(code);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), 64) << call.what;
    }
}

// An output may start on the very byte after the samples' last row, or end on the byte
// before their first, in one allocation; its last row's bytes past the row are not the
// samples' either. One byte closer is an overlap.
TEST(LibraryBounds, AnOutputRightNextToTheSamplesIsTaken) {
    const std::uint8_t kRows[] = {10, 200, 30, 90, 250, 120, 0, 0, 60, 70, 180, 40, 220, 15};
    constexpr std::size_t kStride = 8;  // two rows of 2 x 3 samples, 2 bytes apart
    constexpr std::size_t kExtent = kStride + 6;
    std::vector<std::uint8_t> expected(2 * kStride, 0);
    ASSERT_EQ(zarn_reduce(kRows, kStride, 2, 2, 3, ZARN_PALETTE_27, expected.data(), kStride),
              ZARN_OK);
    struct Placing {
        const char* what;
        std::size_t samplesAt;
        std::size_t outAt;
        int expected;
    };
    const Placing kPlacings[] = {
        {"output after the samples", 0, kExtent, ZARN_OK},
        {"output one byte into the samples' last row", 0, kExtent - 1, ZARN_E_OVERLAP},
        {"output before the samples", kExtent, 0, ZARN_OK},
        {"output one byte into the samples' first row", kExtent - 1, 0, ZARN_E_OVERLAP},
    };
    for (const Placing& placing : kPlacings) {
        SCOPED_TRACE(placing.what);
        std::vector<std::uint8_t> buffer(2 * kExtent, 0xEE);
        std::copy(std::begin(kRows), std::end(kRows), buffer.begin() + placing.samplesAt);
        const int code = zarn_reduce(buffer.data() + placing.samplesAt, kStride, 2, 2, 3,
                                     ZARN_PALETTE_27, buffer.data() + placing.outAt, kStride);
        EXPECT_EQ(code, placing.expected) << zarn_error_text(code);
        if (placing.expected != ZARN_OK) continue;
        EXPECT_TRUE(
            std::equal(std::begin(kRows), std::end(kRows), buffer.begin() + placing.samplesAt))
            << "the samples were changed";
        for (std::size_t y = 0; y < 2; ++y) {
            EXPECT_TRUE(std::equal(expected.begin() + y * kStride,
                                   expected.begin() + y * kStride + 6,
                                   buffer.begin() + placing.outAt + y * kStride))
                << "row " << y;
        }
    }
}

TEST(LibraryBounds, PaletteColoursNeedsSomewhereToWriteTheCount) {
    std::uint8_t rgb[3 * ZARN_MAX_COLOURS];
    std::fill(std::begin(rgb), std::end(rgb), 0xAB);
    EXPECT_EQ(zarn_palette_colours(ZARN_PALETTE_8, rgb, nullptr), ZARN_E_NULL);
    EXPECT_EQ(std::count(std::begin(rgb), std::end(rgb), 0xAB), 3 * ZARN_MAX_COLOURS)
        << "colours were written for a call that is refused";
    int count = -1;
    EXPECT_EQ(zarn_palette_colours(ZARN_PALETTE_8, nullptr, &count), ZARN_E_NULL);
    EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace zarn
