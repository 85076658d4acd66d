// The test hooks of the scopes: the axes dialog opened, and the scenario of
// synchronised cursors while measuring.
#include <imgui.h>

#include <cmath>
#include <limits>

#include "storage/Recording.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/shell/App.h"

namespace q7::gui {

void App::openTestAxesDialogs() {
  for (DisplayState& d : displays) {
    if (d.kind != DisplayKind::Scope) continue;
    d.axesDialogOpen = true;
    break;
  }
  for (DisplayState& d : displays) {
    if (d.kind != DisplayKind::Bars) continue;
    d.limitsDialogOpen = true;
    break;
  }
}

// Each step waits for the state it needs, however late it comes on a busy
// machine, and a few frames more: the cursor goes to a whole second of the
// recording once its first scope's signal has samples past it; a report is
// taken once the scopes have taken over what the step before did.
void App::runSyncCursorScenario() {
  std::vector<DisplayState*> scopes;
  for (DisplayState& d : displays)
    if (d.kind == DisplayKind::Scope) scopes.push_back(&d);
  if (!liveRecording || !recording || scopes.size() < 2 || scopes[0]->signals.empty()) return;
  const auto next = [this](std::int32_t frames) {
    if (frameCount < syncScenarioFrame + frames) return false;
    ++syncScenarioStep;
    syncScenarioFrame = frameCount;
    return true;
  };
  switch (syncScenarioStep) {
  case 0: {
    const std::optional<storage::SignalRef> ref = recording->findSignal(scopes[0]->signals[0]);
    if (!ref) return;
    const std::int64_t start = recording->info.startHostNs;
    const std::optional<storage::Sample> first = recording->sampleAfter(*ref, std::numeric_limits<std::int64_t>::min());
    if (!first) return;
    const double at = std::ceil(recordingSeconds(start, first->timestampNs)) + 1.0;
    if (!recording->sampleAfter(*ref, cursorHostNs(start, at + 0.2))) return;
    syncScenarioTime = at;
    next(0);
    project.syncCursors = true;
    for (DisplayState* scope : scopes) {
      scope->cursor = true;
      scope->follow = false;
    }
    break;
  }
  case 1:
    if (!next(10)) return;
    scopes[0]->cursorTime = syncScenarioTime;
    syncCursorOwner = scopes[0]->id;
    syncCursorTime = syncScenarioTime;
    break;
  case 2:
    // The second scope may draw its first frame only now.
    if (scopes[1]->cursorTime != syncScenarioTime || !next(20)) return;
    testSyncCursor("after moving the first");
    scopes[1]->stepRequest = +1;
    break;
  case 3:
    if (syncCursorOwner != scopes[1]->id || !next(10)) return;
    testSyncCursor("after stepping the second");
    dock.focus(displayWindowName(*scopes[0]));
    break;
  case 4:
    if (scopes[0]->cursorTime != syncCursorTime || !next(20)) return;
    testSyncCursor("first shown");
    // The scenario is over: the run ends without asking about the project.
    exitRequested = true;
    break;
  default: break;
  }
}

} // namespace q7::gui
