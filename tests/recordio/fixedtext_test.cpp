/*
 * Checks that fixed-length texts compare with blank padding and exact case, and that zero bytes in
 * an unassigned text do not count as blanks.
 */
#include "recordio/FixedText.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(FixedText, ComparesWithBlankPaddingAndCase) {
    FixedText<2> answer;
    EXPECT_FALSE(answer == "1") << "a never-assigned text holds zero bytes";
    EXPECT_FALSE(answer == "");
    answer.assign("1");
    EXPECT_TRUE(answer == "1");
    EXPECT_TRUE(answer == "1 ");
    EXPECT_FALSE(answer == "12");
    // Only two characters fit, so the "3" is dropped.
    answer.assign("123");
    EXPECT_EQ(answer.view(), "12");
    FixedText<3> yes("da");
    EXPECT_TRUE(yes == "da");
    EXPECT_FALSE(yes == "DA");
}

}  // namespace
}  // namespace zarn
