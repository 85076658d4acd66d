/*
 * Computes new axis ranges for mouse gestures, with no state kept between calls. A caller passes
 * the current range or transform and stores what comes back. Newly computed ranges end in
 * constrainRange with the axis's current range as fallback, so a gesture with an unusable result
 * leaves the axis as it was.
 */
#include "workbench/plot/Navigation.h"

#include <algorithm>
#include <cmath>

namespace q7::plot {
namespace {

// Zoom per wheel notch; a notch keeps 90 % of the span.
constexpr double kWheelStep = 0.9;

} // namespace

Range constrainRange(Range range, Range fallback) {
  if (!std::isfinite(range.min) || !std::isfinite(range.max))
    return fallback;
  if (range.min > range.max)
    std::swap(range.min, range.max);
  const double magnitude = std::max(std::fabs(range.min), std::fabs(range.max));
  // Below about 1e-13 of the magnitude neighbouring pixels hit the same double.
  const double minimumSpan = std::max(magnitude * 1e-13, 1e-300);
  if (!(range.size() >= minimumSpan))
    return fallback;
  // Two finite ends can still have an infinite span: -1e308 to 1e308 overflows.
  if (!std::isfinite(range.size()))
    return fallback;
  return range;
}

Range pannedRange(const AxisTransform& transform, float pixelDelta, AxisLocks locks) {
  const Range current = transform.range();
  if (locks.min || locks.max || pixelDelta == 0.0f)
    return current;
  const float origin = transform.pixelAtMin();
  // With 0..10 over 100 pixels, a drag of +20 looks up the value 20 pixels before the minimum, -2,
  // and gives -2..8.
  const double shift = transform.toData(origin - pixelDelta) - current.min;
  return constrainRange({current.min + shift, current.max + shift}, current);
}

Range zoomedRange(Range range, double anchor, double factor, AxisLocks locks) {
  if (!(factor > 0.0) || !std::isfinite(factor))
    return range;
  // Range 0..10 about 4 with factor 0.9 becomes 0.4..9.4.
  Range zoomed{anchor - (anchor - range.min) * factor, anchor + (range.max - anchor) * factor};
  if (locks.min)
    zoomed.min = range.min;
  if (locks.max)
    zoomed.max = range.max;
  return constrainRange(zoomed, range);
}

double wheelZoomFactor(float wheel) {
  return std::pow(kWheelStep, double(wheel));
}

Range lockedRange(Range current, Range proposed, AxisLocks locks) {
  if (locks.min)
    proposed.min = current.min;
  if (locks.max)
    proposed.max = current.max;
  // Checked before constrainRange, which would swap reversed ends and so move a locked one.
  if (!(proposed.min < proposed.max))
    return current;
  return constrainRange(proposed, current);
}

std::optional<Range> boxRange(const AxisTransform& transform, float p0, float p1, float minPixels) {
  if (std::fabs(p1 - p0) < minPixels)
    return std::nullopt;
  const double a = transform.toData(p0);
  const double b = transform.toData(p1);
  return constrainRange({std::min(a, b), std::max(a, b)}, transform.range());
}

} // namespace q7::plot
