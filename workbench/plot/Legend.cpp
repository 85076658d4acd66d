/*
 * Maps legend locations to short names and back, cuts labels at their hidden part, and computes
 * legend geometry. The layout yields entry rectangles relative to the legend's corner and a total
 * size, which placement then needs to position that corner inside an area.
 */
#include "workbench/plot/Legend.h"

#include <algorithm>
#include <array>
#include <utility>

namespace q7::plot {
namespace {

constexpr float kPadding = 5.0f;
constexpr float kEntryGap = 10.0f;
// Separates the swatch from its text and also one row from the next in a vertical legend.
constexpr float kSwatchGap = 4.0f;

const std::array<std::pair<Location, const char*>, 9> kNames{{
    {Location_North, "N"},
    {Location_South, "S"},
    {Location_West, "W"},
    {Location_East, "E"},
    {Location_NorthWest, "NW"},
    {Location_NorthEast, "NE"},
    {Location_SouthWest, "SW"},
    {Location_SouthEast, "SE"},
    {Location_Center, "C"},
}};

} // namespace

const char* locationName(Location location) {
  for (const auto& [value, name] : kNames)
    if (value == location)
      return name;
  return "N";
}

Location locationFromName(std::string_view name) {
  for (const auto& [value, text] : kNames)
    if (name == text)
      return value;
  return Location_North;
}

// The result is a view into labelId's characters, so it must not outlive them. "Load##2" gives
// "Load", and "##2" gives an empty view.
std::string_view labelText(std::string_view labelId) {
  const std::size_t hidden = labelId.find("##");
  return hidden == std::string_view::npos ? labelId : labelId.substr(0, hidden);
}

LegendLayout layoutLegend(const std::vector<float>& textWidths, float rowHeight, bool horizontal) {
  LegendLayout out;
  if (textWidths.empty())
    return out;
  float x = kPadding;
  float y = kPadding;
  float widest = 0.0f;
  for (const float text : textWidths) {
    const float w = rowHeight + kSwatchGap + text;
    out.entries.push_back({x, y, x + w, y + rowHeight});
    widest = std::max(widest, w);
    if (horizontal)
      x += w + kEntryGap;
    else
      y += rowHeight + kSwatchGap;
  }
  // The loop leaves a gap after the last entry, which is taken off before the closing padding.
  // Horizontal texts of 30 and 50 with rows of 10 end at x = 133, so the width is 128.
  if (horizontal)
    out.size = {x - kEntryGap + kPadding, rowHeight + 2 * kPadding};
  else
    out.size = {widest + 2 * kPadding, y - kSwatchGap + kPadding};
  return out;
}

// Each axis starts centred and moves to an edge only if the location has that edge's bit.
Vec2 placeLegend(Rect area, Vec2 size, Location location, float inset) {
  float x = 0.5f * (area.x0 + area.x1 - size.x);
  float y = 0.5f * (area.y0 + area.y1 - size.y);
  if (location & Location_West)
    x = area.x0 + inset;
  else if (location & Location_East)
    x = area.x1 - inset - size.x;
  if (location & Location_North)
    y = area.y0 + inset;
  else if (location & Location_South)
    y = area.y1 - inset - size.y;
  return {x, y};
}

} // namespace q7::plot
