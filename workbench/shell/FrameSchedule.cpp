#include "workbench/shell/FrameSchedule.h"

namespace q7::gui {

FrameNeed frameNeedOf(const FrameActivity& activity) {
  // A start waits for a frame to post it: at ten frames a second it would
  // wait up to 100 ms more.
  if (activity.scopeFollowing || activity.startPending || activity.layoutSettling) return FrameNeed::everyFrame;
  if (activity.measuring || activity.connected || activity.workRunning) return FrameNeed::tenPerSecond;
  return FrameNeed::onInput;
}

FrameNeed FrameSchedule::needNow(Clock::time_point now) const {
  if (lastInput_ != Clock::time_point{} && (now - lastInput_ < kAfterInput || framesSinceInput_ < kFramesAfterInput))
    return FrameNeed::everyFrame;
  return need_;
}

FrameSchedule::Clock::duration FrameSchedule::waitLimit(Clock::time_point now) const {
  switch (needNow(now)) {
  case FrameNeed::everyFrame: return Clock::duration::zero();
  case FrameNeed::tenPerSecond: {
    const Clock::duration left = lastDrawn_ + kSlowPeriod - now;
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }
  case FrameNeed::onInput: break;
  }
  return kSlowPeriod;
}

bool FrameSchedule::shouldDraw(Clock::time_point now, bool input, bool news) {
  if (input || news) {
    lastInput_ = now;
    framesSinceInput_ = 0;
    return true;
  }
  switch (needNow(now)) {
  case FrameNeed::everyFrame: return true;
  case FrameNeed::tenPerSecond: return now - lastDrawn_ >= kSlowPeriod;
  case FrameNeed::onInput: break;
  }
  return false;
}

void FrameSchedule::drawn(Clock::time_point now, FrameNeed need) {
  lastDrawn_ = now;
  need_ = need;
  ++framesSinceInput_;
}

} // namespace q7::gui
