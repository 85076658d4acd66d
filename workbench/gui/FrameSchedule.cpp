/*
 * Decides when a frame is due from the last input, the last drawn frame and the need reported with
 * it. The waiting time and the decision share needNow, so both follow one rate.
 */
#include "workbench/gui/FrameSchedule.h"

#include <algorithm>

namespace q7::gui {

FrameNeed FrameSchedule::needNow(Clock::time_point now) const {
  // The epoch means no input yet; without that test the zero frame count alone would force full
  // rate.
  if (lastInput_ != Clock::time_point{} && (now - lastInput_ < kAfterInput || framesSinceInput_ < kFramesAfterInput))
    return FrameNeed::everyFrame();
  return need_;
}

FrameSchedule::Clock::duration FrameSchedule::waitLimit(Clock::time_point now) const {
  const FrameNeed need = needNow(now);
  if (!need.period) return kLookPeriod;
  const Clock::duration left = lastDrawn_ + *need.period - now;
  // With a 100 ms period and a frame drawn 30 ms ago, 70 ms remain; an overdue frame gives zero.
  return std::clamp<Clock::duration>(left, Clock::duration::zero(), kLookPeriod);
}

bool FrameSchedule::shouldDraw(Clock::time_point now, bool input, News news) {
  if (input || news == News::other) {
    lastInput_ = now;
    framesSinceInput_ = 0;
    return true;
  }
  if (news == News::values) return true;
  const FrameNeed need = needNow(now);
  return need.period && now - lastDrawn_ >= *need.period;
}

void FrameSchedule::drawn(Clock::time_point now, FrameNeed need) {
  lastDrawn_ = now;
  need_ = need;
  ++framesSinceInput_;
}

} // namespace q7::gui
