#pragma once

// Axis ticks at "nice" steps (1, 2 or 5 times a power of ten) whose labels
// never overlap along the axis.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

struct Tick {
  double value = 0.0;
  std::string label;
};

// The smallest step of the form {1, 2, 5} x 10^n that is at least rawStep
// (rawStep > 0).
double niceStep(double rawStep);

// The nice step after `step` (1 -> 2 -> 5 -> 10 ...).
double nextNiceStep(double step);

// The label of a tick at `value` on an axis with ticks every `step` whose
// largest absolute tick value is `magnitude`: just as many decimals as the
// step needs, the scientific form for the whole axis when its numbers are very
// large or its step very small, never "-0". Independent of the C locale.
std::string formatTickLabel(double value, double step, double magnitude);

// The extent of a label along the axis, in pixels: its width on an X axis,
// its height on a Y axis.
using LabelExtent = std::function<float(std::string_view)>;

// Ticks for `range` drawn over `pixels` pixels. The step is the smallest nice
// step whose neighbouring labels keep at least `gapPixels` between them.
// Empty for an invalid range or no room.
std::vector<Tick> makeTicks(Range range, float pixels, float gapPixels, const LabelExtent& extent);

} // namespace q7::plot
