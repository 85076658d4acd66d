// What a passive bus lost to overruns of its adapter, on the times it is given.
#include <gtest/gtest.h>

#include "dbc/DbcReader.h"
#include "session/BusOverruns.h"

namespace q7::session {
namespace {

constexpr std::int64_t kMillisecondNs = 1'000'000;

// Message 0 every 10 ms, message 1 without a cycle.
dbc::Database twoMessages() {
  auto parsed = dbc::parse("VERSION \"\"\nBU_: X\nBO_ 1 Cyclic: 8 X\nBO_ 2 Sporadic: 8 X\n"
                           "BA_ \"GenMsgCycleTime\" BO_ 1 10;\n");
  EXPECT_TRUE(parsed) << parsed.error().message;
  return std::move(parsed).value();
}

TEST(BusOverruns, TheCyclesOfEachMessageCountWhatAnOverrunLost) {
  BusOverrunWatch watch(twoMessages());
  watch.start(0);
  for (std::int64_t t = 10; t <= 100; t += 10) EXPECT_FALSE(watch.onFrame(0, t * kMillisecondNs, t * kMillisecondNs + 7));
  EXPECT_FALSE(watch.onFrame(1, 95 * kMillisecondNs, 95 * kMillisecondNs + 7));
  watch.onOverrun();
  // Read late, stamped as they came: 100 .. 500 ms lacks 39 frames of message 0.
  const auto lost = watch.onFrame(0, 500 * kMillisecondNs, 900 * kMillisecondNs);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->startNs, 100 * kMillisecondNs + 7);
  EXPECT_EQ(lost->endNs, 900 * kMillisecondNs);
  EXPECT_EQ(watch.overruns(), 1u);
  EXPECT_EQ(watch.lostFrames(), 39u);
  EXPECT_TRUE(watch.lostFramesAtLeast()) << "message 1 did not come again";
  // Message 1 has no cycle to count by: more may have been lost.
  EXPECT_FALSE(watch.onFrame(1, 600 * kMillisecondNs, 1000 * kMillisecondNs));
  EXPECT_TRUE(watch.lostFramesAtLeast());
  EXPECT_FALSE(watch.stop(1100 * kMillisecondNs));

  // An overrun no frame ends reaches to the stop.
  watch.start(2000 * kMillisecondNs);
  watch.onOverrun();
  const auto open = watch.stop(2500 * kMillisecondNs);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->startNs, 2000 * kMillisecondNs);
  EXPECT_EQ(open->endNs, 2500 * kMillisecondNs);
}

// The queue held 100 ms of frames from before the loss, read after the
// overrun was told: they follow one cycle apart and lost nothing. The first
// frame after the 2.85 s it lost tells the 284 frames; the stretch runs from
// the last frame the queue held.
TEST(BusOverruns, FramesTheQueueHeldFromBeforeTheLossHideNothing) {
  BusOverrunWatch watch(twoMessages());
  watch.start(0);
  for (std::int64_t t = 10; t <= 100; t += 10) EXPECT_FALSE(watch.onFrame(0, t * kMillisecondNs, t * kMillisecondNs + 7));
  watch.onOverrun();
  for (std::int64_t t = 110; t <= 200; t += 10) EXPECT_FALSE(watch.onFrame(0, t * kMillisecondNs, t * kMillisecondNs + 7));
  EXPECT_EQ(watch.lostFrames(), 0u);
  const auto lost = watch.onFrame(0, 3050 * kMillisecondNs, 3050 * kMillisecondNs + 7);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->startNs, 200 * kMillisecondNs + 7);
  EXPECT_EQ(lost->endNs, 3050 * kMillisecondNs + 7);
  EXPECT_EQ(watch.lostFrames(), 284u);
}

} // namespace
} // namespace q7::session
