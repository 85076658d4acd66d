#pragma once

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

} // namespace q7::gui
