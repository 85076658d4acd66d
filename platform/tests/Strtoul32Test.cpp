/*
 * Checks number parsing that behaves as if unsigned long had 32 bits, whatever its size on the
 * platform. stoul32 throws on bad input, while strtoul32 reports through the fields of its result.
 */
#include "platform/Strtoul32.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace q7::platform {
namespace {

TEST(Strtoul32, StoulAsWithA32BitUnsignedLong) {
  EXPECT_EQ(stoul32("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(stoul32("-1"), 0xFFFFFFFFu);
  // A minus sign negates modulo 2^32: 4294967296 - 4294967295 = 1.
  EXPECT_EQ(stoul32("-4294967295"), 1u);
  EXPECT_EQ(stoul32("\t\n 10z"), 10u);
  EXPECT_EQ(stoul32("019"), 1u); // octal stops at 9
  EXPECT_EQ(stoul32("0x7FF"), 0x7FFu);
  EXPECT_EQ(stoul32("0xg"), 0u); // no hex digit: just the 0
  EXPECT_EQ(stoul32("0"), 0u);
  EXPECT_THROW(stoul32("4294967296"), std::out_of_range);
  // The digits alone decide about the range, before the sign is applied.
  EXPECT_THROW(stoul32("-4294967296"), std::out_of_range);
  EXPECT_THROW(stoul32("99999999999999999999999"), std::out_of_range);
  EXPECT_THROW(stoul32("-"), std::invalid_argument);
  EXPECT_THROW(stoul32("  x1"), std::invalid_argument);
}

TEST(Strtoul32, DecimalSaturatesAndNeverFails) {
  EXPECT_EQ(strtoul32("42abc", 10).value, 42u);
  // In base 10 the prefix 0x means nothing, so parsing stops at the x.
  EXPECT_EQ(strtoul32("0x10", 10).value, 0u);
  EXPECT_EQ(strtoul32("-3", 10).value, 0xFFFFFFFDu);
  EXPECT_EQ(strtoul32("99999999999", 10).value, 0xFFFFFFFFu);
  // On overflow the sign is ignored and the largest value is given.
  EXPECT_EQ(strtoul32("-99999999999", 10).value, 0xFFFFFFFFu);
  EXPECT_TRUE(strtoul32("99999999999", 10).overflow);
  EXPECT_FALSE(strtoul32("m", 10).anyDigit);
  EXPECT_EQ(strtoul32("m", 10).value, 0u);
}

} // namespace
} // namespace q7::platform
