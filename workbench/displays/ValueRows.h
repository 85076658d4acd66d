#pragma once
// The rows of a values display as plain data: selection by click, removal
// and the rows a drag takes along. No ImGui here, so tests reach it directly.
#include <cstdint>
#include <string>
#include <vector>

#include "session/Session.h"
#include "workbench/displays/DisplayState.h"

namespace q7::gui {

// A click on row `index`: Shift extends from the anchor (adding with Ctrl),
// Ctrl toggles the row, a plain click selects only it.
void clickRow(DisplayState& display, std::int64_t index, bool ctrl, bool shift);
// Removes the selected rows with their colours; their write permissions and edit texts stay.
void removeSelectedRows(DisplayState& display);
// The rows a drag of `name` takes: the selection in display order when it is selected, else just it.
std::vector<std::string> draggedRows(const DisplayState& display, const std::string& name);
// The local time "%H:%M:%S" at which the steady clock stood at `steadyNs`.
std::string localClockText(std::int64_t steadyNs);
// What the tooltip of a value that is no longer current says: the state of
// its source and, when known (readNs not 0, steady clock), when it was read.
std::string staleValueNote(const std::string& source, session::SessionState state, std::int64_t readNs);
// The same with what the source is instead of its state ("silent").
std::string staleValueNote(const std::string& source, const std::string& condition, std::int64_t readNs);

} // namespace q7::gui
