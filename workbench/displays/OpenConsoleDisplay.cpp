// The text console of an ECU as a display: one open console per ECU is
// reused; a closed one stays closed and a new one is made.
#include <imgui.h>

#include "workbench/displays/Displays.h"
#include "workbench/dock/Dock.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

void Displays::openConsoleDisplay(const std::string& ecu) {
  for (const DisplayState& display : displays) {
    if (!display.open || display.kind != DisplayKind::Console || display.ecu != ecu) continue;
    const std::string name = displayWindowName(display);
    // The dock layer selects its tab and page; ImGui gives it the focus.
    dockLayer().focus(name);
    ImGui::SetWindowFocus(name.c_str());
    return;
  }
  newDisplay(DisplayKind::Console, "");
  displays.back().ecu = ecu;
  displays.back().title = ecu + " console";
}

} // namespace q7::gui
