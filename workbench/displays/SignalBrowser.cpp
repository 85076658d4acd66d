// The "Signals" window. Until the browser with its search and menus is here,
// it lists the shown sources in their state colours.
#include <imgui.h>

#include "workbench/shell/App.h"
#include "workbench/shell/DefaultLayout.h"

namespace q7::gui {

void App::drawSignalBrowser() {
  const LayoutRect rect = mainViewportLayout().signals;
  placeNextWindow(rect);
  if (ImGui::Begin("Signals", nullptr, kPlacedWindowFlags)) {
    for (const CatalogSource& source : shownCatalogue) {
      auto state = ecuStates.find(source.ecuEntry.name);
      ImGui::TextColored(stateColor(state != ecuStates.end() ? state->second : 0), "%s (%zu)",
                         source.ecuEntry.name.c_str(), source.entries.size());
    }
  }
  ImGui::End();
}

} // namespace q7::gui
