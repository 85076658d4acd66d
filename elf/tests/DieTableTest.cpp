#include "elf/DwarfReader.h"

#include <gtest/gtest.h>

using namespace q7::elf;

TEST(DieTable, FindsEveryOffsetAcrossBlocksAndNothingBetween) {
  // Three and a half blocks, so the search crosses block bounds and ends in
  // a block that is only partly used.
  const std::size_t count = 3 * DieTable::kBlockSize + DieTable::kBlockSize / 2;
  DieTable table;
  for (std::size_t i = 0; i < count; ++i) {
    Die die;
    die.offset = static_cast<std::uint32_t>(11 + 3 * i);
    die.packed = static_cast<std::uint32_t>(i % 7);
    table.push_back(die);
  }
  ASSERT_EQ(table.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = table.find(11 + 3 * i);
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(*found, i);
    EXPECT_EQ(table[i].localAbbreviation(), i % 7);
    EXPECT_FALSE(table.find(12 + 3 * i)) << i;
  }
  EXPECT_FALSE(table.find(0));
  EXPECT_FALSE(table.find(10));
  EXPECT_FALSE(table.find(11 + 3 * count));
  EXPECT_FALSE(table.find((1ull << 32) + 11));

  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.find(11));
}
