#pragma once

// Turns a series into what is drawn: only the points inside the X range (and
// one beyond each edge, so lines reach the border), split into runs at NaN,
// and where a pixel column holds more than a few points, those points become
// their first, lowest, highest and last value. Pixel-exact, and the cost
// follows the visible points, not the length of the series.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "workbench/plot/AxisTransform.h"
#include "workbench/plot/Fit.h"
#include "workbench/plot/MinMaxPyramid.h"

namespace q7::plot {

// Polylines in pixels: run r is points[runEnds[r-1] .. runEnds[r]).
struct PixelRuns {
  std::vector<Vec2> points;
  std::vector<std::uint32_t> runEnds;

  void clear() {
    points.clear();
    runEnds.clear();
  }
  void endRun() {
    if (points.size() > (runEnds.empty() ? 0u : runEnds.back()))
      runEnds.push_back(std::uint32_t(points.size()));
  }
};

// A band in pixels: point n spans from low[n] to high[n] at x[n]; runs as above.
struct BandRuns {
  std::vector<float> x;
  std::vector<float> low;
  std::vector<float> high;
  std::vector<std::uint32_t> runEnds;

  void clear() {
    x.clear();
    low.clear();
    high.clear();
    runEnds.clear();
  }
  void endRun() {
    if (x.size() > (runEnds.empty() ? 0u : runEnds.back()))
      runEnds.push_back(std::uint32_t(x.size()));
  }
};

// A cheap check that xs can be searched as ascending: finite and ordered at
// a few dozen evenly spread positions. A series that fails it is drawn point
// by point without culling.
bool looksAscending(const double* xs, std::size_t count);

// The points of a line. `visibleY` (optional) receives the extent of the Y
// values whose X lies inside the X range: what an auto-fitting Y axis shows.
// `pyramid` (optional, built over ys and ys) makes a crowded column cost
// O(log n) instead of a pass over its points; the result is the same.
void buildLine(const double* xs, const double* ys, std::size_t count, const AxisTransform& xAxis,
               const AxisTransform& yAxis, PixelRuns& out, Extents* visibleY,
               const MinMaxPyramid* pyramid = nullptr);

// The band between ys1 and ys2; a NaN in either breaks it. `pyramid` as
// above, built over ys1 and ys2.
void buildBand(const double* xs, const double* ys1, const double* ys2, std::size_t count,
               const AxisTransform& xAxis, const AxisTransform& yAxis, BandRuns& out, Extents* visibleY,
               const MinMaxPyramid* pyramid = nullptr);

} // namespace q7::plot
