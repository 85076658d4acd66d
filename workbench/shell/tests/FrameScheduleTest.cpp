#include "workbench/shell/FrameSchedule.h"

#include <gtest/gtest.h>

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSchedule::Clock;

TEST(FrameNeed, TheFastestReasonDecides) {
  struct Case {
    const char* what;
    FrameActivity activity;
    FrameNeed need;
  };
  const Case cases[] = {
      {"nothing", {}, FrameNeed::onInput},
      {"connected", {.connected = true}, FrameNeed::tenPerSecond},
      {"a job", {.workRunning = true}, FrameNeed::tenPerSecond},
      {"measuring, values only", {.measuring = true, .connected = true}, FrameNeed::tenPerSecond},
      {"measuring, scope following", {.scopeFollowing = true, .measuring = true, .connected = true},
       FrameNeed::everyFrame},
      {"a start about to be posted", {.startPending = true, .workRunning = true}, FrameNeed::everyFrame},
      {"a layout settling", {.layoutSettling = true}, FrameNeed::everyFrame},
  };
  for (const Case& c : cases) EXPECT_EQ(frameNeedOf(c.activity), c.need) << c.what;
}

// A schedule whose last frame was drawn at t0 with `need`, long after any input.
struct Drawn {
  Clock::time_point t0 = Clock::time_point{} + 1000s;
  FrameSchedule schedule;
  explicit Drawn(FrameNeed need) { schedule.drawn(t0, need); }
};

TEST(FrameSchedule, IdleItWaitsForInputAndLooksForNewsEvery100Ms) {
  Drawn idle(FrameNeed::onInput);
  for (std::chrono::milliseconds later : {1ms, 100ms, 10000ms}) {
    EXPECT_EQ(idle.schedule.waitLimit(idle.t0 + later), FrameSchedule::kSlowPeriod);
    EXPECT_FALSE(idle.schedule.shouldDraw(idle.t0 + later, false, false)) << later.count();
  }
  EXPECT_TRUE(idle.schedule.shouldDraw(idle.t0 + 5s, false, true)) << "news";
  EXPECT_TRUE(idle.schedule.shouldDraw(idle.t0 + 5s, true, false)) << "input";
}

TEST(FrameSchedule, AfterInputEveryFrameIsDrawnFor250Ms) {
  Drawn idle(FrameNeed::onInput);
  const Clock::time_point input = idle.t0 + 5s;
  ASSERT_TRUE(idle.schedule.shouldDraw(input, true, false));
  idle.schedule.drawn(input, FrameNeed::onInput);
  for (auto later : {16ms, 100ms, 249ms}) {
    EXPECT_EQ(idle.schedule.waitLimit(input + later), Clock::duration::zero()) << later.count();
    EXPECT_TRUE(idle.schedule.shouldDraw(input + later, false, false)) << later.count();
    idle.schedule.drawn(input + later, FrameNeed::onInput);
  }
  EXPECT_FALSE(idle.schedule.shouldDraw(input + 250ms, false, false));
}

// A popup that a key or a job opened takes frames to show: slow frames still
// get them, whatever the time they take.
TEST(FrameSchedule, AfterInputOrNewsFourFramesAreDrawnHoweverSlow) {
  for (const bool news : {false, true}) {
    Drawn idle(FrameNeed::onInput);
    Clock::time_point now = idle.t0 + 5s;
    ASSERT_TRUE(idle.schedule.shouldDraw(now, !news, news));
    for (int frame = 1; frame < FrameSchedule::kFramesAfterInput; ++frame) {
      now += 400ms;
      idle.schedule.drawn(now, FrameNeed::onInput);
      EXPECT_EQ(idle.schedule.waitLimit(now), Clock::duration::zero()) << frame;
      EXPECT_TRUE(idle.schedule.shouldDraw(now, false, false)) << frame;
    }
    now += 400ms;
    idle.schedule.drawn(now, FrameNeed::onInput);
    EXPECT_FALSE(idle.schedule.shouldDraw(now, false, false)) << "news " << news;
    EXPECT_EQ(idle.schedule.waitLimit(now), FrameSchedule::kSlowPeriod);
  }
}

TEST(FrameSchedule, TenPerSecondDrawsWhenThePeriodIsOver) {
  Drawn connected(FrameNeed::tenPerSecond);
  EXPECT_EQ(connected.schedule.waitLimit(connected.t0 + 30ms), 70ms);
  EXPECT_FALSE(connected.schedule.shouldDraw(connected.t0 + 99ms, false, false));
  EXPECT_EQ(connected.schedule.waitLimit(connected.t0 + 150ms), Clock::duration::zero());
  EXPECT_TRUE(connected.schedule.shouldDraw(connected.t0 + 100ms, false, false));
}

TEST(FrameSchedule, EveryFrameNeverWaits) {
  Drawn following(FrameNeed::everyFrame);
  EXPECT_EQ(following.schedule.waitLimit(following.t0 + 1ms), Clock::duration::zero());
  EXPECT_TRUE(following.schedule.shouldDraw(following.t0 + 1ms, false, false));
}

TEST(FrameSchedule, TheFirstFramesAreDrawnBeforeAnyNeedIsKnown) {
  FrameSchedule fresh;
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(fresh.waitLimit(now), Clock::duration::zero());
  EXPECT_TRUE(fresh.shouldDraw(now, false, false));
}

} // namespace
} // namespace q7::gui
