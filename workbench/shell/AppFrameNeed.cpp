// How often the App needs a frame: only what changes on the screen by itself
// asks for one. A scope that follows a measurement scrolls by one pixel
// column in its span over its width; values and counts change while
// measuring; a job or a layout settles over frames. Polled values and
// counters that changed, and whatever other threads report, are news.
#include <algorithm>

#include "workbench/shell/App.h"

namespace q7::gui {

FrameNeed App::frameNeed() {
  FrameActivity activity;
  activity.measuring = measuring;
  for (const DisplayState& display : displays) {
    if (!(measuring && liveRecording) && !recordingGrowing) continue;
    if (!display.open || display.kind != DisplayKind::Scope || !display.follow)
      continue;
    // Before its first fetch the width is not known: every frame until then.
    const FrameNeed::Period pixel =
        display.seriesWidth == 0
            ? FrameNeed::Period::zero()
            : std::chrono::duration_cast<FrameNeed::Period>(std::chrono::duration<double>(
                  std::max(display.seconds, 0.0) / static_cast<double>(display.seriesWidth)));
    activity.scopePixelPeriod = activity.scopePixelPeriod ? std::min(*activity.scopePixelPeriod, pixel) : pixel;
  }
  // Either start is posted by a frame as soon as the worker is idle.
  activity.startPending = connectAtStartReady() || (measureAtStartReady() && !measuring);
  activity.layoutSettling = rebuildLayout || layoutPending || layoutBaselineCountdown > 0;
  // A finished measurement's recording waits for an idle worker to be packed;
  // the poll's results are news when they change what is shown.
  // An opening or a growing recording is looked at until it is shown or ends.
  activity.workRunning = workerBusyAtUpdate || worker.busyBesidesPolls() || !packJobs.empty() || seriesFetcher.busy() ||
                         recordingOpening != nullptr || recordingGrowing ||
                         (recordingToPack && !measuring) || exitPending;
  return frameNeedOf(activity);
}

News App::hasNews() {
  // The worker's own results are covered by workRunning: it draws until the
  // first frame whose update found the worker idle. The scopes' reads may
  // end between frames: what they brought is news.
  if (seriesFetcher.answersArrived()) return News::other;
  std::lock_guard lock(shared.mutex);
  if (shared.droppedLines + shared.logLines.size() != logLinesSeen ||
      shared.catalogueRevision != catalogueRevisionSeen || shared.measuredRevision != measuredRevisionSeen ||
      shared.measuring != measuring || shared.ecuStates != ecuStates || shared.silentBuses != silentBuses ||
      shared.measureAtStartReturned)
    return News::other;
  return shared.valuesRevision != valuesRevisionSeen ? News::values : News::none;
}

} // namespace q7::gui
