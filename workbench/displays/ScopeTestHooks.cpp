// The test hooks of the scopes: the axes dialog opened, and the scenario of
// synchronised cursors while measuring.
#include <imgui.h>

#include "workbench/shell/App.h"

namespace q7::gui {

// Each loop breaks at its first match, so at most one scope's axes dialog and one bars display's
// limits dialog open; a kind with no display is passed over.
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

void App::runSyncCursorScenario() {
  std::vector<DisplayState*> scopes;
  for (DisplayState& d : displays)
    if (d.kind == DisplayKind::Scope) scopes.push_back(&d);
  if (!liveRecording || scopes.size() < 2) return;
  // The cases match exact frame numbers, so a step runs only in its own frame. The gaps leave
  // frames in which the displays are drawn with the new cursor before it is tested, such as the 20
  // from 260 to 280.
  switch (frameCount) {
  case 250:
    project.syncCursors = true;
    for (DisplayState* scope : scopes) {
      scope->cursor = true;
      scope->follow = false;
    }
    break;
  case 260:
    scopes[0]->cursorTime = 1.0;
    syncCursorOwner = scopes[0]->id;
    syncCursorTime = 1.0;
    break;
  case 280:
    testSyncCursor("after moving the first");
    scopes[1]->stepRequest = +1;
    break;
  case 290:
    testSyncCursor("after stepping the second");
    dock.focus(displayWindowName(*scopes[0]));
    break;
  case 310: testSyncCursor("first shown"); break;
  default: break;
  }
}

} // namespace q7::gui
