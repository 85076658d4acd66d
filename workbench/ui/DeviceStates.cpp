/*
 * Looks up device states by name and sorts them into the groups the GUI asks about; these overlap,
 * as a failed session is both active and in need of connection.
 */
#include "workbench/ui/DeviceStates.h"

#include <algorithm>

namespace q7::gui {

session::SessionState deviceState(const DeviceStates& states, const std::string& name) {
  auto found = states.find(name);
  return found != states.end() ? found->second : session::SessionState::disconnected;
}

bool isActive(session::SessionState state) { return state != session::SessionState::disconnected; }

// False for an empty map, as no entry is active.
bool anyActive(const DeviceStates& states) {
  return std::any_of(states.begin(), states.end(), [](const auto& entry) { return isActive(entry.second); });
}

bool needsConnection(session::SessionState state) {
  return state == session::SessionState::disconnected || state == session::SessionState::failed;
}

bool isConnected(session::SessionState state) {
  return state == session::SessionState::connected || state == session::SessionState::measuring;
}

} // namespace q7::gui
