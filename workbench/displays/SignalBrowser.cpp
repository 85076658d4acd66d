// The "Signals" window. Until the browser with its search and menus is here,
// it lists the shown sources in their state colours.
#include <imgui.h>

#include "workbench/shell/App.h"

namespace q7::gui {

void App::drawSignalBrowser() {
  if (dock.begin("Signals", nullptr, 0, dock::WindowKind::Panel)) {
    for (const CatalogSource& source : shownCatalogue) {
      auto state = ecuStates.find(source.ecuEntry.name);
      ImGui::TextColored(stateColor(state != ecuStates.end() ? state->second : 0), "%s (%zu)",
                         source.ecuEntry.name.c_str(), source.entries.size());
    }
  }
  dock.end();
}

} // namespace q7::gui
