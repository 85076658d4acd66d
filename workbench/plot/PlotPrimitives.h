#pragma once

// Lines and bands written straight into an ImGui draw list as triangle
// strips, lines anti-aliased through the font atlas's line texture where the
// width allows, in chunks that respect 16-bit indices.

#include <cstddef>

#include <imgui.h>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

void drawPolyline(ImDrawList* drawList, const Vec2* points, std::size_t count, ImU32 color, float thickness);

// The band whose point n spans low[n] .. high[n] at x[n].
void drawBand(ImDrawList* drawList, const float* x, const float* low, const float* high, std::size_t count,
              ImU32 color);

} // namespace q7::plot
