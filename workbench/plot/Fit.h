#pragma once

// Fitting an axis to its data: the extents of what the items drew, padded.

#include <cmath>
#include <limits>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

// The smallest and largest finite value seen; NaN and infinities are skipped.
struct Extents {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  void add(double v) {
    if (std::isfinite(v)) {
      min = v < min ? v : min;
      max = v > max ? v : max;
    }
  }
  void add(const Extents& other) {
    min = other.min < min ? other.min : min;
    max = other.max > max ? other.max : max;
  }
  bool empty() const { return !(min <= max); }
};

// The range that shows `extents` with `padding` (a fraction of the data
// range) added below and above. A constant gets max(0.5, 5 % of its value)
// on each side, so it still has a range. `extents` must not be empty.
Range fitRange(const Extents& extents, double padding);

// Widens whichever range has fewer units per pixel about its centre, so that
// one unit is as long on the X axis as on the Y axis.
void equalizeScales(Range& x, Range& y, float widthPixels, float heightPixels);

} // namespace q7::plot
