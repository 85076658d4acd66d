#pragma once

// Where the parts of a plot go inside its frame: title, an outside legend,
// the X axis below (or above when opposite) and the Y axes side by side, the
// first of each side next to the plot area.

#include <array>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

struct LayoutInput {
  Rect frame;
  float titleHeight = 0.0f;              // 0: no title
  Location legendLocation = Location_North;
  Vec2 outsideLegendSize;                // 0 x 0: no legend outside the plot area
  // Per axis: set up this frame, on the opposite side, and the thickness it
  // needs across the axis (tick marks, labels, axis label).
  std::array<bool, Axis_COUNT> enabled{};
  std::array<bool, Axis_COUNT> opposite{};
  std::array<float, Axis_COUNT> thickness{};
};

struct Layout {
  Rect plotArea;
  Rect legendArea;                       // only for an outside legend
  std::array<Rect, Axis_COUNT> axisArea{}; // the strip of each enabled axis
};

Layout layoutPlot(const LayoutInput& input);

} // namespace q7::plot
