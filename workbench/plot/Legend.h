#pragma once

// The legend without ImGui: location names, the shown part of a label and
// where the entries go.

#include <string>
#include <string_view>
#include <vector>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

// "N", "S", "W", "E", "NW", "NE", "SW", "SE", "C"; any other location is "N".
const char* locationName(Location location);
// The inverse; any other text is North.
Location locationFromName(std::string_view name);

// What a legend shows of an item label: the text before the first "##".
std::string_view labelText(std::string_view labelId);

struct LegendLayout {
  std::vector<Rect> entries; // relative to the legend's top-left corner
  Vec2 size;
};

// Entries one below the other, or side by side when horizontal. An entry is a
// colour swatch of `rowHeight`, a gap and its text.
LegendLayout layoutLegend(const std::vector<float>& textWidths, float rowHeight, bool horizontal);

// The top-left corner of a legend of `size` inside `area` at `location`.
Vec2 placeLegend(Rect area, Vec2 size, Location location, float inset);

} // namespace q7::plot
