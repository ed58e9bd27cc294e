#include "recordio/ByteWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace zarn {
namespace {

TEST(ByteWindow, NamesDigitsBlanksAndLineEndsByPosition) {
    std::string window = "12 \t7\r\n-+9/";
    window.resize(kWindow, 'x');
    window[63] = '0';
    const WindowClasses classes = classifyWindow(window.data());
    EXPECT_EQ(classes.digit, 0b10'0001'0011ULL | 1ULL << 63);
    EXPECT_EQ(classes.blank, 0b1100ULL);
    EXPECT_EQ(classes.carriageReturn, 0b10'0000ULL);
    EXPECT_EQ(classes.lineFeed, 0b100'0000ULL);
}

// The vector classification must agree with the byte-at-a-time one on every byte value,
// above all those next to the digits and the ones with the top bit set.
TEST(ByteWindow, VectorAndBytewiseClassificationsAgree) {
    std::mt19937 random(64);
    const std::string common = "0123456789 \t\r\n/:,-";
    for (int round = 0; round < 2000; ++round) {
        std::array<char, kWindow> window{};
        for (char& byte : window) {
            byte = random() % 2 == 0 ? common[random() % common.size()]
                                     : static_cast<char>(random() % 256);
        }
        ASSERT_EQ(classifyWindow(window.data()), classifyWindowBytewise(window.data()))
            << "round " << round;
    }
}

}  // namespace
}  // namespace zarn
