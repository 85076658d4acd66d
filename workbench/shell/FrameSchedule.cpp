#include "workbench/shell/FrameSchedule.h"

namespace q7::gui {

FrameNeed frameNeedOf(const FrameActivity& activity) {
  // A start waits for a frame to post it: at ten frames a second it would
  // wait up to 100 ms more.
  if (activity.startPending || activity.layoutSettling) return FrameNeed::everyFrame();
  FrameNeed need = FrameNeed::onInput();
  if (activity.measuring || activity.workRunning) need = FrameNeed::tenPerSecond();
  if (activity.scopePixelPeriod && (!need.period || *activity.scopePixelPeriod < *need.period))
    need = FrameNeed::every(*activity.scopePixelPeriod);
  return need;
}

} // namespace q7::gui
