#include "platform/PcanBitTiming.h"

#include <gtest/gtest.h>

#include <string>

namespace q7::hal {
namespace {

TEST(PcanBtr0Btr1, ExactRatesOnly) {
  EXPECT_EQ(pcanBtr0Btr1(500000), 0x001C);
  EXPECT_EQ(pcanBtr0Btr1(33333), 0x8B2F);
  EXPECT_EQ(pcanBtr0Btr1(5000), 0x7F7F);
  EXPECT_FALSE(pcanBtr0Btr1(33334));
  EXPECT_FALSE(pcanBtr0Btr1(0));
  EXPECT_FALSE(pcanBtr0Btr1(2000000));
}

std::string fdText(FdPhaseTiming n, FdPhaseTiming d) {
  return "f_clock=80000000,nom_brp=" + std::to_string(n.brp) + ",nom_tseg1=" + std::to_string(n.tseg1) +
         ",nom_tseg2=" + std::to_string(n.tseg2) + ",nom_sjw=" + std::to_string(n.sjw) +
         ",data_brp=" + std::to_string(d.brp) + ",data_tseg1=" + std::to_string(d.tseg1) +
         ",data_tseg2=" + std::to_string(d.tseg2) + ",data_sjw=" + std::to_string(d.sjw);
}

struct FdCase {
  std::uint32_t nominal;
  std::uint16_t nominalSp;
  std::uint32_t data;
  std::uint16_t dataSp;
  FdPhaseTiming expectNominal;
  FdPhaseTiming expectData;
};

TEST(PcanFdBitrateString, WorkedTimings) {
  const FdCase cases[] = {
      {500000, 0, 2000000, 0, {1, 127, 32, 32}, {1, 29, 10, 10}},
      // A common prescaler wins although the nominal phase alone fits at 2.
      {125000, 0, 500000, 0, {4, 127, 32, 32}, {4, 29, 10, 10}},
      // No common prescaler; the data position 7.5 rounds up to 8.
      {50000, 0, 8000000, 0, {5, 255, 64, 64}, {1, 7, 2, 2}},
      {1000000, 0, 5000000, 0, {1, 63, 16, 16}, {1, 11, 4, 4}},
      {500000, 875, 2000000, 800, {1, 139, 20, 20}, {1, 31, 8, 8}},
      // Data rate 0 is the nominal rate.
      {500000, 0, 0, 0, {4, 31, 8, 8}, {4, 29, 10, 10}},
  };
  for (const auto& c : cases) {
    auto text = pcanFdBitrateString(c.nominal, c.nominalSp, c.data, c.dataSp);
    ASSERT_TRUE(text) << c.nominal << "/" << c.data;
    EXPECT_EQ(*text, fdText(c.expectNominal, c.expectData)) << c.nominal << "/" << c.data;
  }
}

TEST(PcanFdBitrateString, ImpossibleRates) {
  EXPECT_FALSE(pcanFdBitrateString(300000, 0, 2000000, 0)); // 80 MHz does not divide into 300 kbit/s
  EXPECT_FALSE(pcanFdBitrateString(0, 0, 2000000, 0));
  EXPECT_FALSE(pcanFdBitrateString(500000, 0, 3000000, 0));
}

TEST(FindFdTiming, SmallestPrescalerAndClampedPosition) {
  EXPECT_EQ(findFdTiming(kPcanFdClockHz, 500000, 800, kNominalMaxTseg1, kNominalMaxTseg2),
            (FdPhaseTiming{1, 127, 32, 32}));
  // A sample point that rounds to 0 or 1 quanta still gives position 2.
  EXPECT_EQ(findFdTiming(kPcanFdClockHz, 8000000, 10, kDataMaxTseg1, kDataMaxTseg2), (FdPhaseTiming{1, 1, 8, 8}));
  // 999 per mille rounds to tq: the position stops at tq - 1.
  EXPECT_EQ(findFdTiming(kPcanFdClockHz, 8000000, 999, kDataMaxTseg1, kDataMaxTseg2), (FdPhaseTiming{1, 8, 1, 1}));
  EXPECT_FALSE(findFdTiming(kPcanFdClockHz, 0, 800, kNominalMaxTseg1, kNominalMaxTseg2));
  // 20 Mbit/s leaves 4 quanta at prescaler 1; 40 Mbit/s only 2, below the minimum of 4.
  EXPECT_TRUE(findFdTiming(kPcanFdClockHz, 20000000, 750, kDataMaxTseg1, kDataMaxTseg2));
  EXPECT_FALSE(findFdTiming(kPcanFdClockHz, 40000000, 750, kDataMaxTseg1, kDataMaxTseg2));
}

} // namespace
} // namespace q7::hal
