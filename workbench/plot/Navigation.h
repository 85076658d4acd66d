#pragma once

// What pan, wheel zoom, box select and fit do to an axis range, and how the
// locked ends of an axis hold.

#include <optional>

#include "workbench/plot/AxisTransform.h"
#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

struct AxisLocks {
  bool min = false;
  bool max = false;
};

// A range the transforms can use: finite, ordered and not narrower than the
// doubles can resolve around it. An unusable range becomes `fallback`.
Range constrainRange(Range range, Range fallback);

// The range after dragging the content by `pixelDelta` pixels along the axis
// (the data under the mouse moves with it). Either lock stops the pan:
// moving only one end would zoom.
Range pannedRange(const AxisTransform& transform, float pixelDelta, AxisLocks locks);

// The range scaled by `factor` about `anchor` (the value under the mouse
// stays put). A locked end stays where it is.
Range zoomedRange(Range range, double anchor, double factor, AxisLocks locks);

// The zoom factor of `wheel` notches: below 1 (narrower) for a wheel turned
// away from the user.
double wheelZoomFactor(float wheel);

// `proposed` (a box selection or a fit) with the locked ends of `current`
// kept; `current` when the result would be empty or reversed.
Range lockedRange(Range current, Range proposed, AxisLocks locks);

// The range a box selection from pixel p0 to p1 gives the axis, or nothing
// when the box is thinner than `minPixels` across it, so a flat box zooms
// only the other axis.
std::optional<Range> boxRange(const AxisTransform& transform, float p0, float p1, float minPixels);

} // namespace q7::plot
