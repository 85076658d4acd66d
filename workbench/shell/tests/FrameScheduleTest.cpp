/*
 * Checks when the GUI loop draws a frame and how long it may sleep between frames. frameNeedOf
 * turns what the program is doing into a need, drawn records a frame's time and need, and
 * waitLimit and shouldDraw answer from that record for a given moment. Times are passed in, so the
 * tests step through seconds without sleeping. The order of calls matters: shouldDraw also notes
 * input and news, and the frames drawn afterwards use up the extra frames these earn.
 */
#include "workbench/shell/FrameSchedule.h"

#include <gtest/gtest.h>

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSchedule::Clock;

TEST(FrameNeed, TheFastestReasonDecidesAndBeingConnectedIsNone) {
  struct Case {
    const char* what;
    FrameActivity activity;
    FrameNeed need;
  };
  // The shortest period wins. Values alone need a frame every 100 ms, so a scope at 60 ms or 10 ms
  // sets the pace, while one at 1 s gives way to the values. A pending start outranks the running
  // job beside it.
  const Case cases[] = {
      {"nothing, or connected with nothing changing", {}, FrameNeed::onInput()},
      {"a job", {.scopePixelPeriod = {}, .workRunning = true}, FrameNeed::tenPerSecond()},
      {"measuring, values only", {.scopePixelPeriod = {}, .measuring = true}, FrameNeed::tenPerSecond()},
      {"measuring, a scope scrolling a pixel every 60 ms", {.scopePixelPeriod = 60ms, .measuring = true},
       FrameNeed::every(60ms)},
      {"measuring, a scope scrolling a pixel every 10 ms", {.scopePixelPeriod = 10ms, .measuring = true},
       FrameNeed::every(10ms)},
      {"measuring, a slow scope: the values are faster", {.scopePixelPeriod = 1s, .measuring = true},
       FrameNeed::tenPerSecond()},
      {"a start about to be posted", {.scopePixelPeriod = {}, .startPending = true, .workRunning = true}, FrameNeed::everyFrame()},
      {"a layout settling", {.scopePixelPeriod = {}, .layoutSettling = true}, FrameNeed::everyFrame()},
  };
  for (const Case& c : cases) EXPECT_EQ(frameNeedOf(c.activity), c.need) << c.what;
}

// A schedule whose last frame was drawn at t0 with `need`, long after any input.
struct Drawn {
  // A fixed start instead of the present time makes each run compute with the same numbers.
  Clock::time_point t0 = Clock::time_point{} + 1000s;
  FrameSchedule schedule;
  explicit Drawn(FrameNeed need) { schedule.drawn(t0, need); }
};

TEST(FrameSchedule, IdleItWaitsForInputAndLooksForNewsEvery100Ms) {
  Drawn idle(FrameNeed::onInput());
  for (std::chrono::milliseconds later : {1ms, 100ms, 10000ms}) {
    // Even with nothing to draw the sleep is limited, since news from other threads has to be
    // looked for. The limit does not shrink as time passes.
    EXPECT_EQ(idle.schedule.waitLimit(idle.t0 + later), FrameSchedule::kLookPeriod);
    EXPECT_FALSE(idle.schedule.shouldDraw(idle.t0 + later, false, News::none)) << later.count();
  }
  EXPECT_TRUE(idle.schedule.shouldDraw(idle.t0 + 5s, false, News::other)) << "news";
  EXPECT_TRUE(idle.schedule.shouldDraw(idle.t0 + 5s, true, News::none)) << "input";
}

TEST(FrameSchedule, AfterInputEveryFrameIsDrawnFor250Ms) {
  Drawn idle(FrameNeed::onInput());
  const Clock::time_point input = idle.t0 + 5s;
  ASSERT_TRUE(idle.schedule.shouldDraw(input, true, News::none));
  // The frame is reported with no need of its own, so what keeps the loop awake below is the input
  // alone.
  idle.schedule.drawn(input, FrameNeed::onInput());
  for (auto later : {16ms, 100ms, 249ms}) {
    EXPECT_EQ(idle.schedule.waitLimit(input + later), Clock::duration::zero()) << later.count();
    EXPECT_TRUE(idle.schedule.shouldDraw(input + later, false, News::none)) << later.count();
    idle.schedule.drawn(input + later, FrameNeed::onInput());
  }
  // Both conditions for sleeping are met here: the 250 ms are over, and four frames have been
  // drawn, at 0, 16, 100 and 249 ms.
  EXPECT_FALSE(idle.schedule.shouldDraw(input + 250ms, false, News::none));
}

// A popup that a key or a job opened takes frames to show: slow frames still
// get them, whatever the time they take.
TEST(FrameSchedule, AfterInputOrNewsFourFramesAreDrawnHoweverSlow) {
  for (const bool news : {false, true}) {
    Drawn idle(FrameNeed::onInput());
    Clock::time_point now = idle.t0 + 5s;
    // The two rounds differ only here: one begins with input, the other with news.
    ASSERT_TRUE(idle.schedule.shouldDraw(now, !news, news ? News::other : News::none));
    for (int frame = 1; frame < FrameSchedule::kFramesAfterInput; ++frame) {
      // Each step is longer than the 250 ms after input, so from the first one on only the count
      // of frames keeps the loop drawing. After the fourth frame, at 1600 ms, it sleeps again.
      now += 400ms;
      idle.schedule.drawn(now, FrameNeed::onInput());
      EXPECT_EQ(idle.schedule.waitLimit(now), Clock::duration::zero()) << frame;
      EXPECT_TRUE(idle.schedule.shouldDraw(now, false, News::none)) << frame;
    }
    now += 400ms;
    idle.schedule.drawn(now, FrameNeed::onInput());
    EXPECT_FALSE(idle.schedule.shouldDraw(now, false, News::none)) << "news " << news;
    EXPECT_EQ(idle.schedule.waitLimit(now), FrameSchedule::kLookPeriod);
  }
}

// New polled values change texts only: one frame, and the loop sleeps again.
TEST(FrameSchedule, NewValuesDrawOneFrame) {
  Drawn connected(FrameNeed::onInput());
  const Clock::time_point poll = connected.t0 + 5s;
  EXPECT_TRUE(connected.schedule.shouldDraw(poll, false, News::values));
  connected.schedule.drawn(poll, FrameNeed::onInput());
  // Had the values counted like other news, three more frames would follow.
  EXPECT_FALSE(connected.schedule.shouldDraw(poll + 1ms, false, News::none));
  EXPECT_EQ(connected.schedule.waitLimit(poll + 1ms), FrameSchedule::kLookPeriod);
}

TEST(FrameSchedule, APeriodDrawsWhenItIsOverAndNewsIsStillLookedFor) {
  Drawn measuring(FrameNeed::tenPerSecond());
  // Of the 100 ms period 30 have passed, which leaves 70.
  EXPECT_EQ(measuring.schedule.waitLimit(measuring.t0 + 30ms), 70ms);
  EXPECT_FALSE(measuring.schedule.shouldDraw(measuring.t0 + 99ms, false, News::none));
  // A frame that is overdue gives a wait of zero, not a negative one.
  EXPECT_EQ(measuring.schedule.waitLimit(measuring.t0 + 150ms), Clock::duration::zero());
  EXPECT_TRUE(measuring.schedule.shouldDraw(measuring.t0 + 100ms, false, News::none));

  Drawn slowScope(FrameNeed::every(300ms));
  // 290 ms are left until the next frame, but the sleep is cut to the look period so that news
  // does not wait that long. Waking for it does not draw: at 299 ms the answer is still no.
  EXPECT_EQ(slowScope.schedule.waitLimit(slowScope.t0 + 10ms), FrameSchedule::kLookPeriod);
  EXPECT_FALSE(slowScope.schedule.shouldDraw(slowScope.t0 + 299ms, false, News::none));
  EXPECT_TRUE(slowScope.schedule.shouldDraw(slowScope.t0 + 300ms, false, News::none));
}

TEST(FrameSchedule, EveryFrameNeverWaits) {
  Drawn following(FrameNeed::everyFrame());
  EXPECT_EQ(following.schedule.waitLimit(following.t0 + 1ms), Clock::duration::zero());
  EXPECT_TRUE(following.schedule.shouldDraw(following.t0 + 1ms, false, News::none));
}

TEST(FrameSchedule, TheFirstFramesAreDrawnBeforeAnyNeedIsKnown) {
  // No frame has been reported yet, so there is no need to go by, and the schedule has to draw
  // rather than wait for input.
  FrameSchedule fresh;
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(fresh.waitLimit(now), Clock::duration::zero());
  EXPECT_TRUE(fresh.shouldDraw(now, false, News::none));
}

} // namespace
} // namespace q7::gui
