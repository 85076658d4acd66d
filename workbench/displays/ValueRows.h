#pragma once
// The rows of a values display as plain data: selection by click, removal
// and the rows a drag takes along. No ImGui here, so tests reach it directly.
#include <cstdint>
#include <string>
#include <vector>

#include "workbench/displays/DisplayState.h"

namespace q7::gui {

// A click on row `index`: Shift extends from the anchor (adding with Ctrl),
// Ctrl toggles the row, a plain click selects only it.
void clickRow(DisplayState& display, std::int64_t index, bool ctrl, bool shift);
// Removes the selected rows with their colours; their write permissions and edit texts stay.
void removeSelectedRows(DisplayState& display);
// The rows a drag of `name` takes: the selection in display order when it is selected, else just it.
std::vector<std::string> draggedRows(const DisplayState& display, const std::string& name);

} // namespace q7::gui
