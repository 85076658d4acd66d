#include "xcp/DaqInfo.h"

#include <gtest/gtest.h>

using namespace q7::xcp;

TEST(DaqInfo, UnitsAndIdentificationField) {
  const std::uint64_t units[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  for (std::uint8_t u = 0; u < 10; ++u) EXPECT_EQ(timestampUnitNs(u), units[u]);
  EXPECT_EQ(timestampUnitNs(10), 0u);
  EXPECT_EQ(timestampUnitNs(255), 0u);
  EXPECT_EQ(identificationFieldSize(0), 1);
  EXPECT_EQ(identificationFieldSize(1), 2);
  EXPECT_EQ(identificationFieldSize(2), 3);
  EXPECT_EQ(identificationFieldSize(3), 4);
  EXPECT_EQ(identificationFieldSize(7), 1);
}

TEST(DaqInfo, FindEvent) {
  DaqInfo info;
  info.events = {{0, "1ms", 1000000, 1, 0}, {3, "10ms", 10000000, 1, 0}};
  ASSERT_NE(info.findEvent(3), nullptr);
  EXPECT_EQ(info.findEvent(3)->name, "10ms");
  EXPECT_EQ(info.findEvent(1), nullptr);
}
