// The leaves of a variable the A2L describes in part that it lacks, one line
// per variable; none for a variable it does not describe, for a leaf the
// plan adds, or for one no A2L data type describes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/LeavesNotInA2l.h"
#include "studio/tests/HandMadeDocument.h"

namespace q7::studio::test {
namespace {

TEST(LeavesNotInA2l, EachPartlyDescribedVariableHasOneLine) {
  HandMadeDocument made;
  const std::int32_t word = made.base("short int", 2, 5);
  const std::int32_t wide = made.base("long double", 16, 4);
  made.variable("s.a", 0x100, word);
  made.variable("s.b", 0x102, word);
  made.variable("s.c", 0x110, wide);
  for (int k = 0; k < 8; ++k) made.variable("arr[" + std::to_string(k) + "]", 0x200 + 2 * k, word);
  made.variable("t", 0x300, word);
  made.variable("u.a", 0x310, word);
  made.variable("u.b", 0x312, word);
  made.a2l(moduleText("/begin MEASUREMENT s.a \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x100 "
                      "/end MEASUREMENT\n"
                      "/begin MEASUREMENT arr_0 \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x200 "
                      "/end MEASUREMENT\n"
                      "/begin MEASUREMENT u.a \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x310 "
                      "/end MEASUREMENT\n"));
  made.doc.choices["u.b"].add = true;
  made.plan();
  EXPECT_EQ(leavesNotInA2l(made.doc),
            (std::vector<std::string>{"arr: arr[1], arr[2], arr[3], arr[4], arr[5] and 2 more in the ELF, not in the A2L",
                                      "s: s.b in the ELF, not in the A2L"}));
}

} // namespace
} // namespace q7::studio::test
