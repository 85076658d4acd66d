// The readers' guess of how many object blocks a text holds, by which they
// size their tables before reading it.
#include <gtest/gtest.h>

#include <string>

#include "a2l/BlockCounts.h"

namespace q7::a2l {
namespace {

TEST(BlockCounts, CountsEachBeginOfAnObjectKeyword) {
  struct Case {
    std::string text;
    std::size_t measurements, characteristics, axisPts;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"/begin MEASUREMENT a /end MEASUREMENT /begin\r\n\t CHARACTERISTIC c /end CHARACTERISTIC", 1, 1, 0},
      {"/begin AXIS_PTS x /begin IF_DATA /begin MEASUREMENT y /end MEASUREMENT /end IF_DATA /end AXIS_PTS", 1, 0, 1},
      // Text that only looks like a block counts too: a guess above the truth
      // costs unused room, one below it the growth of the table.
      {"/* /begin MEASUREMENT */ \"/begin CHARACTERISTIC\" /begin MEASUREMENTS", 2, 1, 0},
      {"/begin /* a comment */ MEASUREMENT m /end MEASUREMENT /begin COMPU_METHOD /begin", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ObjectBlockCounts counts = countObjectBlocks(c.text);
    EXPECT_EQ(counts.measurements, c.measurements) << c.text;
    EXPECT_EQ(counts.characteristics, c.characteristics) << c.text;
    EXPECT_EQ(counts.axisPts, c.axisPts) << c.text;
    EXPECT_EQ(counts.total(), c.measurements + c.characteristics + c.axisPts) << c.text;
  }
}

} // namespace
} // namespace q7::a2l
