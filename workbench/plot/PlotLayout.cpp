/*
 * Divides the frame from the outside in: the title comes off the top, then an outside legend with
 * its gap, then the axis strips, and the rest is the plot area. The strips get their rectangles in
 * a second pass, because they start from the final edges of that area. Nothing is kept between
 * calls; the result depends on the input alone.
 */
#include "workbench/plot/PlotLayout.h"

#include <algorithm>

namespace q7::plot {
namespace {

constexpr float kLegendGap = 4.0f;

} // namespace

Layout layoutPlot(const LayoutInput& in) {
  Layout out;
  Rect inner = in.frame;
  inner.y0 += in.titleHeight;

  const float legendW = in.outsideLegendSize.x;
  const float legendH = in.outsideLegendSize.y;
  if (legendW > 0.0f && legendH > 0.0f && in.legendLocation != Location_Center) {
    const Location loc = in.legendLocation;
    auto alignX = [&](Rect strip) {
      // Across a top or bottom strip: west, east or centred.
      float x0 = (loc & Location_West)   ? strip.x0
                 : (loc & Location_East) ? strip.x1 - legendW
                                         : 0.5f * (strip.x0 + strip.x1 - legendW);
      // A legend wider than the strip starts at its left edge and runs over on the right.
      return std::max(strip.x0, x0);
    };
    // Tested before the sides, so a location that combines North or South with West or East takes
    // a strip at the top or bottom.
    if (loc & (Location_North | Location_South)) {
      const bool north = loc & Location_North;
      const float y0 = north ? inner.y0 : inner.y1 - legendH;
      const float x0 = alignX(inner);
      out.legendArea = {x0, y0, x0 + legendW, y0 + legendH};
      if (north)
        inner.y0 += legendH + kLegendGap;
      else
        inner.y1 -= legendH + kLegendGap;
    } else {
      const bool west = loc & Location_West;
      const float x0 = west ? inner.x0 : inner.x1 - legendW;
      const float y0 = std::max(inner.y0, 0.5f * (inner.y0 + inner.y1 - legendH));
      out.legendArea = {x0, y0, x0 + legendW, y0 + legendH};
      if (west)
        inner.x0 += legendW + kLegendGap;
      else
        inner.x1 -= legendW + kLegendGap;
    }
  }

  Rect plot = inner;
  const float xThickness = in.enabled[Axis_X1] ? in.thickness[Axis_X1] : 0.0f;
  const bool xTop = in.opposite[Axis_X1];
  if (xTop)
    plot.y0 += xThickness;
  else
    plot.y1 -= xThickness;
  float left = 0.0f;
  float right = 0.0f;
  for (int a = Axis_Y1; a < Axis_COUNT; ++a) {
    if (!in.enabled[a])
      continue;
    (in.opposite[a] ? right : left) += in.thickness[a];
  }
  plot.x0 += left;
  plot.x1 -= right;
  // At least one pixel each way, however little room the axes leave.
  plot.x1 = std::max(plot.x1, plot.x0 + 1.0f);
  plot.y1 = std::max(plot.y1, plot.y0 + 1.0f);
  out.plotArea = plot;

  out.axisArea[Axis_X1] = xTop ? Rect{plot.x0, plot.y0 - xThickness, plot.x1, plot.y0}
                               : Rect{plot.x0, plot.y1, plot.x1, plot.y1 + xThickness};
  // The edges move outwards as strips are placed. Left axes of 40 and 30 px with the plot at x =
  // 70 get 30 to 70 and 0 to 30.
  float leftEdge = plot.x0;
  float rightEdge = plot.x1;
  for (int a = Axis_Y1; a < Axis_COUNT; ++a) {
    if (!in.enabled[a])
      continue;
    const float t = in.thickness[a];
    if (in.opposite[a]) {
      out.axisArea[a] = {rightEdge, plot.y0, rightEdge + t, plot.y1};
      rightEdge += t;
    } else {
      out.axisArea[a] = {leftEdge - t, plot.y0, leftEdge, plot.y1};
      leftEdge -= t;
    }
  }
  return out;
}

} // namespace q7::plot
