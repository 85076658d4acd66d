#pragma once

// The vocabulary of the plot layer: axes, flags, legend locations and ranges.
// Plain C++ without ImGui, so the model and its tests stand alone.

#include <cmath>

namespace q7::plot {

// One X axis (time) and ten Y axes. The order matches the axis list of a
// scope's saved view: element 0 is X, 1..10 are Y1..Y10.
enum Axis : int {
  Axis_X1 = 0,
  Axis_Y1,
  Axis_Y2,
  Axis_Y3,
  Axis_Y4,
  Axis_Y5,
  Axis_Y6,
  Axis_Y7,
  Axis_Y8,
  Axis_Y9,
  Axis_Y10,
  Axis_COUNT,
  // "The axes last named by SetAxes", for GetPlotLimits and friends.
  Axis_Auto = -1,
};

constexpr int kYAxisCount = 10;

// Y axis number k (0 for Y1 .. 9 for Y10).
constexpr Axis axisY(int k) { return Axis(Axis_Y1 + k); }
constexpr bool isYAxis(Axis axis) { return axis >= Axis_Y1 && axis < Axis_COUNT; }

using PlotFlags = int;
enum PlotFlags_ : int {
  PlotFlags_None = 0,
  PlotFlags_NoTitle = 1 << 0,
  PlotFlags_NoLegend = 1 << 1,
  PlotFlags_NoMouseText = 1 << 2,
  PlotFlags_NoMenus = 1 << 3,
  PlotFlags_NoBoxSelect = 1 << 4,
  PlotFlags_Equal = 1 << 5,
  PlotFlags_Crosshairs = 1 << 6,
};

using AxisFlags = int;
enum AxisFlags_ : int {
  AxisFlags_None = 0,
  AxisFlags_NoLabel = 1 << 0,
  AxisFlags_NoGridLines = 1 << 1,
  AxisFlags_NoTickMarks = 1 << 2,
  AxisFlags_NoTickLabels = 1 << 3,
  AxisFlags_Opposite = 1 << 4,
  AxisFlags_Invert = 1 << 5,
  AxisFlags_AutoFit = 1 << 6,
  AxisFlags_LockMin = 1 << 7,
  AxisFlags_LockMax = 1 << 8,
  AxisFlags_Lock = AxisFlags_LockMin | AxisFlags_LockMax,
};

using LegendFlags = int;
enum LegendFlags_ : int {
  LegendFlags_None = 0,
  LegendFlags_Outside = 1 << 0,
  LegendFlags_Horizontal = 1 << 1,
};

// Compass bits: a corner is the union of its two sides.
using Location = int;
enum Location_ : int {
  Location_Center = 0,
  Location_North = 1 << 0,
  Location_South = 1 << 1,
  Location_West = 1 << 2,
  Location_East = 1 << 3,
  Location_NorthWest = Location_North | Location_West,
  Location_NorthEast = Location_North | Location_East,
  Location_SouthWest = Location_South | Location_West,
  Location_SouthEast = Location_South | Location_East,
};

using ItemFlags = int;
enum ItemFlags_ : int {
  ItemFlags_None = 0,
  ItemFlags_NoLegend = 1 << 0,
  ItemFlags_NoFit = 1 << 1,
};

using DragToolFlags = int;
enum DragToolFlags_ : int {
  DragToolFlags_None = 0,
  DragToolFlags_NoFit = 1 << 0,
  DragToolFlags_NoInputs = 1 << 1,
};

// Same values as ImGuiCond, so either can be passed.
using Cond = int;
enum Cond_ : int {
  Cond_None = 0,
  Cond_Always = 1 << 0,
  Cond_Once = 1 << 1,
};

enum Marker : int {
  Marker_None = -1,
  Marker_Circle = 0,
};

// A closed interval of data values.
struct Range {
  double min = 0.0;
  double max = 1.0;
  double size() const { return max - min; }
  bool contains(double v) const { return v >= min && v <= max; }
  bool valid() const { return std::isfinite(min) && std::isfinite(max) && min < max; }
  friend bool operator==(const Range&, const Range&) = default;
};

// The ranges of one X and one Y axis.
struct PlotRect {
  Range x;
  Range y;
};

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

// A screen rectangle, top-left to bottom-right, in pixels.
struct Rect {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool contains(Vec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

} // namespace q7::plot
