// The one place where a job hands the workspace's state to the GUI thread, so
// that no job that changes the workspace leaves the GUI believing an older one.
#include "session/Workspace.h"
#include "workbench/shell/App.h"

namespace q7::gui {

void App::publishStateLocked() {
  const bool measuringNow = workspace->isMeasuring();
  if (!measuringNow && !shared.measuredSignals.empty()) {
    shared.measuredSignals.clear();
    ++shared.measuredRevision;
  }
  shared.measuring = measuringNow;
  // Replaced as a whole, so that removed ECUs and buses lose their colour.
  shared.ecuStates = workspaceStates();
}

DeviceStates App::workspaceStates() const {
  DeviceStates states;
  for (const session::SessionSlot& slot : workspace->ecus()) states[slot.name] = slot.session->state();
  // A measuring bus stays "connected" here; the colours take measuring from `measuring`.
  for (const session::BusSlot& slot : workspace->buses())
    states[slot.name] = slot.source->isConnected() ? session::SessionState::connected
                                                   : session::SessionState::disconnected;
  return states;
}

} // namespace q7::gui
