#include "platform/HugePageAllocator.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace q7::platform {
namespace {

// Small tables come from the heap, large ones from their own aligned block;
// both hold what is written into them while they grow.
TEST(HugePageAllocator, TablesOfEverySizeKeepTheirContents) {
  for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> table;
    for (std::size_t i = 0; i < count; ++i) table.push_back(static_cast<std::uint32_t>(i));
    ASSERT_EQ(table.size(), count);
    EXPECT_EQ(std::accumulate(table.begin(), table.end(), std::uint64_t{0}), std::uint64_t{count} * (count - 1) / 2);
    if (table.capacity() * sizeof(std::uint32_t) >= kHugePageSize) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % kHugePageSize, 0u);
    }
  }
}

TEST(HugePageAllocator, ASizeNoMemoryHoldsFails) {
  HugePageAllocator<std::uint64_t> allocator;
  EXPECT_THROW(static_cast<void>(allocator.allocate(static_cast<std::size_t>(-1) / 4)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(allocator.allocate(std::size_t{1} << 58)), std::bad_alloc);
}

// Buffers from elsewhere are only offered for huge pages: whatever their
// size and alignment, what they hold stays as it was written.
TEST(HugePageAllocator, AdvisedBuffersKeepTheirContents) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{100}, (std::size_t{5} << 20) + 3}) {
    std::string text = largeString(bytes);
    EXPECT_TRUE(text.empty());
    EXPECT_GE(text.capacity(), bytes);
    for (std::size_t i = 0; i < bytes; ++i) text.push_back(static_cast<char>('a' + i % 26));
    std::vector<std::uint8_t> table(bytes + 1, 7);
    adviseHugePages(table.data() + 1, bytes); // a start off every page boundary
    for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << i;
    EXPECT_EQ(std::count(table.begin(), table.end(), 7), static_cast<std::ptrdiff_t>(bytes + 1));
  }
}

} // namespace
} // namespace q7::platform
