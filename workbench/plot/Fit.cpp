/*
 * Turns data extents into padded axis ranges and matches the scales of two axes by widening one of
 * them.
 */
#include "workbench/plot/Fit.h"

#include <algorithm>

namespace q7::plot {

// A constant 100 gets a pad of max(0.5, 5), giving 95 to 105. Negative padding counts as zero.
Range fitRange(const Extents& extents, double padding) {
  const double span = extents.max - extents.min;
  if (!(span > 0.0)) {
    const double pad = std::max(0.5, 0.05 * std::fabs(extents.min));
    return {extents.min - pad, extents.max + pad};
  }
  const double pad = span * std::max(0.0, padding);
  return {extents.min - pad, extents.max + pad};
}

// With x 0..10 over 100 pixels and y 0..2 over 50, y becomes -1.5..3.5. An invalid range or size
// changes nothing.
void equalizeScales(Range& x, Range& y, float widthPixels, float heightPixels) {
  if (!(widthPixels > 0.0f) || !(heightPixels > 0.0f) || !x.valid() || !y.valid())
    return;
  const double xPerPixel = x.size() / widthPixels;
  const double yPerPixel = y.size() / heightPixels;
  if (xPerPixel > yPerPixel) {
    const double centre = 0.5 * (y.min + y.max);
    const double half = 0.5 * xPerPixel * heightPixels;
    y = {centre - half, centre + half};
  } else {
    const double centre = 0.5 * (x.min + x.max);
    const double half = 0.5 * yPerPixel * widthPixels;
    x = {centre - half, centre + half};
  }
}

} // namespace q7::plot
