#pragma once
// The console display's state changes without drawing: copying the ECU's
// log, browsing the history of sent lines, the port text of the status line.
#include <cstdint>
#include <string>
#include <vector>

#include "session/ConsoleLog.h"
#include "workbench/displays/DisplayState.h"

struct ImGuiInputTextCallbackData;

namespace q7::gui {

// The display keeps at most this many copied lines, as the log itself does.
constexpr std::size_t kMaxConsoleLines = 20000;

// Brings the display's copies up to date with the log: only lines from the
// last copied one on (it may have grown), all of them after a clear, a
// dropped line or another log.
void takeOverConsoleLog(DisplayState& display, const session::ConsoleLog& log);
// One step through the history: Up goes back from the newest and stops at
// the oldest, Down goes forward and past the newest ends browsing (-1).
void stepHistory(std::size_t historySize, std::int32_t& index, bool up);
// The text input's history callback; its user data is the display.
int consoleHistoryCallback(ImGuiInputTextCallbackData* data);
// The link without "serial:", reduced to its last path component.
std::string consolePortText(const std::string& link);

} // namespace q7::gui
