/*
 * Checks the parts of the DAQ description that need no slave: turning unit codes and
 * identification field types into sizes, finding an event, and putting into words how two
 * descriptions differ. Each test fills a DaqInfo by hand and compares plain return values, so
 * neither a transport nor a master takes part.
 */
#include "xcp/DaqInfo.h"

#include <gtest/gtest.h>

using namespace q7::xcp;

TEST(DaqInfo, UnitsAndIdentificationField) {
  const std::uint64_t units[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  for (std::uint8_t u = 0; u < 10; ++u) EXPECT_EQ(timestampUnitNs(u), units[u]);
  // Codes from 10 up stand for no unit and give 0, never a read past the ten known ones.
  EXPECT_EQ(timestampUnitNs(10), 0u);
  EXPECT_EQ(timestampUnitNs(255), 0u);
  EXPECT_EQ(identificationFieldSize(0), 1);
  EXPECT_EQ(identificationFieldSize(1), 2);
  EXPECT_EQ(identificationFieldSize(2), 3);
  EXPECT_EQ(identificationFieldSize(3), 4);
  // An unknown type falls back to one byte; masking 7 to its low two bits would give 4 instead.
  EXPECT_EQ(identificationFieldSize(7), 1);
}

TEST(DaqInfo, FindEvent) {
  DaqInfo info;
  // Channel 3 sits at index 1, so a lookup by index instead of by channel number would fail both
  // ways below.
  info.events = {{0, "1ms", 1000000, 1, 0}, {3, "10ms", 10000000, 1, 0}};
  ASSERT_NE(info.findEvent(3), nullptr);
  EXPECT_EQ(info.findEvent(3)->name, "10ms");
  EXPECT_EQ(info.findEvent(1), nullptr);
}

// A reconnection compares what the slave says now with what the lists were
// planned for: each change is named, and what only shows the slave's running
// state (MAX_DAQ of a dynamic configuration counts the lists allocated now)
// is none.
TEST(DaqInfo, ChangesNameWhatDiffers) {
  DaqInfo planned;
  planned.dynamicConfig = true;
  planned.maxDaq = 0;
  planned.maxOdtEntrySize = 7;
  planned.timestampSize = 4;
  planned.timestampTickNs = 1000000;
  planned.events = {{0, "1ms", 1000000, 1, 0}, {1, "10ms", 10000000, 1, 0}};
  struct Case {
    const char* what;
    void (*change)(DaqInfo&);
    const char* expected;
  };
  const Case cases[] = {
      {"nothing", [](DaqInfo&) {}, ""},
      {"lists still allocated", [](DaqInfo& i) { i.maxDaq = 3; }, ""},
      {"static MAX_DAQ",
       [](DaqInfo& i) {
         // The same 0 -> 3 that stays silent above is told here, because the configuration is now
         // static.
         i.dynamicConfig = false;
         i.maxDaq = 3;
       },
       "DAQ_CONFIG_TYPE dynamic -> static, MAX_DAQ 0 -> 3"},
      {"entry size and tick",
       [](DaqInfo& i) {
         i.maxOdtEntrySize = 4;
         i.timestampTickNs = 10000;
       },
       "MAX_ODT_ENTRY_SIZE_DAQ 7 -> 4, time stamp tick 1000000 -> 10000 ns"},
      {"an event", [](DaqInfo& i) { i.events[1].cycleNs = 5000000; }, "event 1 cycle 10000000 -> 5000000 ns"},
      {"one event less", [](DaqInfo& i) { i.events.pop_back(); }, "event channels 2 -> 1"},
      {"a flag", [](DaqInfo& i) { i.overloadMsb = true; }, "OVERLOAD_MSB no -> yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so no change carries over into the next.
    DaqInfo now = planned;
    c.change(now);
    EXPECT_EQ(daqInfoChanges(planned, now), c.expected);
  }
}
