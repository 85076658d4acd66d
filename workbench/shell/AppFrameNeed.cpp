// How often the App needs a frame: what runs, what is connected and what
// the displays show decide it, and news from other threads asks for one more.
#include "workbench/shell/App.h"

namespace q7::gui {

FrameNeed App::frameNeed() {
  FrameActivity activity;
  activity.measuring = measuring;
  activity.connected = anyActive(ecuStates);
  for (const DisplayState& display : displays)
    activity.scopeFollowing = activity.scopeFollowing ||
                              (measuring && display.open && display.kind == DisplayKind::Scope && display.follow);
  // Either start is posted by a frame as soon as the worker is idle.
  activity.startPending = connectAtStartReady() || (measureAtStartReady() && !measuring);
  activity.layoutSettling = rebuildLayout || layoutPending || layoutBaselineCountdown > 0;
  // A finished measurement's recording waits for an idle worker to be packed.
  activity.workRunning = workerBusyAtUpdate || !workerIdle() || !packJobs.empty() || liveRecording;
  return frameNeedOf(activity);
}

bool App::hasNews() {
  // The worker's own results are covered by workRunning: it draws until the
  // first frame whose update found the worker idle.
  std::lock_guard lock(shared.mutex);
  return shared.droppedLines + shared.logLines.size() != logLinesSeen ||
         shared.catalogueRevision != catalogueRevisionSeen || shared.measuredRevision != measuredRevisionSeen ||
         shared.measuring != measuring || shared.ecuStates != ecuStates || shared.measureAtStartReturned;
}

} // namespace q7::gui
