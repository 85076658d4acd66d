#pragma once

// Data <-> pixel mapping of one axis. Kept inline: the item code maps every
// drawn point through it.

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

class AxisTransform {
public:
  AxisTransform() = default;

  // An X axis over [left, right]: min at the left unless inverted.
  static AxisTransform horizontal(Range range, float left, float right, bool invert) {
    return invert ? AxisTransform(range, right, left) : AxisTransform(range, left, right);
  }
  // A Y axis over [top, bottom]: min at the bottom unless inverted.
  static AxisTransform vertical(Range range, float top, float bottom, bool invert) {
    return invert ? AxisTransform(range, top, bottom) : AxisTransform(range, bottom, top);
  }

  float toPixel(double value) const { return float(pixelAtMin_ + (value - range_.min) * scale_); }
  double toData(float pixel) const { return range_.min + (double(pixel) - pixelAtMin_) / scale_; }
  // Data units per pixel, always positive.
  double unitsPerPixel() const { return scale_ > 0 ? 1.0 / scale_ : -1.0 / scale_; }
  const Range& range() const { return range_; }
  float pixelAtMin() const { return float(pixelAtMin_); }
  float pixelAtMax() const { return float(pixelAtMin_ + range_.size() * scale_); }

private:
  AxisTransform(Range range, float pixelAtMin, float pixelAtMax)
      : range_(range), pixelAtMin_(pixelAtMin),
        scale_(range.size() != 0.0 ? (double(pixelAtMax) - pixelAtMin) / range.size() : 1.0) {}

  Range range_;
  double pixelAtMin_ = 0.0;
  double scale_ = 1.0; // pixels per data unit, negative when pixels run against the data
};

} // namespace q7::plot
