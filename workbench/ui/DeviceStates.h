#pragma once
#include <map>
#include <string>

#include "session/Session.h"

namespace q7::gui {

// The state of each ECU and bus by name, as the GUI shows it: an ECU's session
// state; a bus is connected while it listens, else disconnected (its measuring
// shows through the measuring flag).
using DeviceStates = std::map<std::string, session::SessionState>;

// The state of the named device; disconnected for one without an entry.
session::SessionState deviceState(const DeviceStates& states, const std::string& name);
// Every state but disconnected, failed too: a failed session still holds its
// link, and "Disconnect" releases it.
bool isActive(session::SessionState state);
bool anyActive(const DeviceStates& states);
// Disconnected or failed: "Connect" is what brings the device back; a failed
// session answers nothing until it connects again.
bool needsConnection(session::SessionState state);
// Connected or measuring: the device answers, and a measurement can start.
bool isConnected(session::SessionState state);

} // namespace q7::gui
