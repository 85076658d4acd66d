#pragma once
#include <imgui.h>

namespace q7::gui {

struct LayoutRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// Where the default layout puts the main windows in the work area: "Signals"
// at the left with 0.24 of the width, "Log" below the rest with 0.22 of the
// height, the pages in what remains.
struct DefaultLayoutRects {
  LayoutRect signals;
  LayoutRect log;
  LayoutRect pages;
};
DefaultLayoutRects defaultLayoutRects(float x, float y, float width, float height);
// The same for the main viewport's work area.
DefaultLayoutRects mainViewportLayout();

// Until windows dock, each main window sits fixed in its rectangle.
inline constexpr ImGuiWindowFlags kPlacedWindowFlags =
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
void placeNextWindow(const LayoutRect& rect);

} // namespace q7::gui
