#pragma once
// SIGINT and SIGTERM ask the workbench to exit as its frame limit does: the
// measurement is stopped and its recording packed first. A second one ends
// the process at once, by the default action.

namespace q7::gui {

void installExitSignals();
// True once one of them came; never reset.
bool exitSignalled();

} // namespace q7::gui
