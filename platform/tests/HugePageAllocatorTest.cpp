#include "platform/HugePageAllocator.h"

#include <cstdint>
#include <numeric>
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
    if (table.capacity() * sizeof(std::uint32_t) >= kHugePageSize)
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % kHugePageSize, 0u);
  }
}

TEST(HugePageAllocator, ASizeNoMemoryHoldsFails) {
  HugePageAllocator<std::uint64_t> allocator;
  EXPECT_THROW(static_cast<void>(allocator.allocate(static_cast<std::size_t>(-1) / 4)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(allocator.allocate(std::size_t{1} << 58)), std::bad_alloc);
}

} // namespace
} // namespace q7::platform
