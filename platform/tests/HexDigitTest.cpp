#include "platform/HexDigit.h"

#include <gtest/gtest.h>

namespace q7::platform {
namespace {

// The decoder of the candump payloads, the A2L and formula hex numbers, the
// UTF-8 escapes, the strtoul-like parsers and the command line's CAN ids.
TEST(HexDigit, OnlyTheTwentyTwoDigitBytesHaveAValue) {
  int digits = 0;
  for (int c = 0; c < 256; ++c) {
    const int value = hexDigitValue(static_cast<char>(c));
    if (value < 0) {
      EXPECT_EQ(value, -1) << c;
      continue;
    }
    ++digits;
    EXPECT_LT(value, 16) << c;
  }
  EXPECT_EQ(digits, 22);
  struct Case {
    char c;
    int value;
  };
  const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1}, {':', -1},
                        {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'x', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}};
  for (const Case& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << c.c;
  static_assert(hexDigitValue('c') == 12);
  // As a byte, no digit has a high bit, anything else has them all.
  EXPECT_EQ(static_cast<unsigned char>(hexDigitValue('z')), 0xFF);
}

} // namespace
} // namespace q7::platform
