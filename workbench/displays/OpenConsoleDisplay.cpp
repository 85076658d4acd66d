// The text console of an ECU as a display: one open console per ECU is
// reused; a closed one stays closed and a new one is made.
#include <imgui.h>

#include "workbench/shell/App.h"

namespace q7::gui {

void App::openConsoleDisplay(const std::string& ecu) {
  for (const DisplayState& display : displays) {
    if (!display.open || display.kind != DisplayKind::Console || display.ecu != ecu) continue;
    const std::string name = displayWindowName(display);
    // The dock layer selects its tab and page; ImGui gives it the focus.
    dock.focus(name);
    ImGui::SetWindowFocus(name.c_str());
    return;
  }
  newDisplay(DisplayKind::Console, "");
  displays.back().ecu = ecu;
  displays.back().title = ecu + " console";
}

} // namespace q7::gui
