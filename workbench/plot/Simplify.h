#pragma once

// Fewer points for the same pixels: a polyline or band whose x never
// decreases keeps only the points where it bends by more than a tolerance.
// A flat or straight stretch then costs one segment instead of one per pixel
// column; a software renderer pays for every triangle it sets up, however
// few pixels it covers.

#include <cstddef>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

// How far (in pixels, vertically) a dropped point may lie from the segment
// drawn in its place: well below what anti-aliasing shows.
inline constexpr float kSimplifyTolerance = 0.2f;

// Moves the kept points of points[0..count) to its front and returns their
// number. The first and the last point stay, and every dropped point lies
// within `tolerance` of the segment between the kept points around it; a
// point whose x equals the x of the point kept before it is always kept.
std::size_t simplifyLine(Vec2* points, std::size_t count, float tolerance);

// The same for a band whose point n spans low[n] .. high[n] at x[n]: a
// point is dropped only where both edges allow it.
std::size_t simplifyBand(float* x, float* low, float* high, std::size_t count, float tolerance);

} // namespace q7::plot
