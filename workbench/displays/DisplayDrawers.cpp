// The drawers of the display kinds, empty until each kind draws its content:
// a kind's own file replaces its function here.
#include "workbench/shell/App.h"

namespace q7::gui {

void App::drawConsole(DisplayState&) {}

} // namespace q7::gui
