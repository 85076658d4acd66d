#pragma once
// What a display keeps under each of its signals' names, handled as one.
#include <string>

#include "workbench/displays/DisplayState.h"

namespace q7::gui {

// The signal `from` of the display is called `to` from now on: its place in
// the list and everything kept under its name (axis, colour, limits, the
// permission to write, the row's texts and selection, the plot data) go
// with it. A scope reads its data again, for what the new name names. When
// the display lists `to` already, `from` and what it kept are dropped.
void renameSignal(DisplayState& display, const std::string& from, const std::string& to);

} // namespace q7::gui
