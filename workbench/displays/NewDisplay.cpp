/*
 * Makes a display of the given kind, numbers it and appends it to displays, so that a caller such
 * as openConsoleDisplay can finish it through displays.back().
 */
#include <algorithm>

#include "workbench/displays/Displays.h"

namespace q7::gui {

// Titles and ids count closed displays too, so neither repeats within a run.
void Displays::newDisplay(DisplayKind kind, const std::string& firstSignal) {
  DisplayState display;
  display.kind = kind;
  const auto sameKind = std::count_if(displays.begin(), displays.end(), [&](const DisplayState& d) { return d.kind == kind; });
  const char* prefix = kind == DisplayKind::Scope     ? "Scope "
                       : kind == DisplayKind::Bars    ? "Bars "
                       : kind == DisplayKind::Console ? "Console "
                                                      : "Values ";
  display.title = prefix + std::to_string(sameKind + 1);
  if (!firstSignal.empty()) display.signals.push_back(firstSignal);
  std::uint32_t id = 0;
  // One more than the highest id in the list: ids 0 and 3 give 4, an empty list gives 0.
  for (const DisplayState& d : displays) id = std::max(id, d.id + 1);
  display.id = id;
  display.page = currentPageId();
  display.dockRequest = true;
  displays.push_back(std::move(display));
}

} // namespace q7::gui
