#pragma once

// The plot widget of the workbench, drawn on ImGui draw lists. Immediate mode
// like ImGui itself:
//
//   if (q7::plot::BeginPlot("##scope", ImVec2(-1, -1), flags)) {
//     q7::plot::SetupAxis(q7::plot::Axis_X1, "t [s]", xFlags);
//     q7::plot::SetupAxis(q7::plot::Axis_Y1, "V", yFlags);
//     q7::plot::SetupLegend(q7::plot::Location_North, legendFlags);
//     q7::plot::SetupFinish();                 // input is handled here
//     const q7::plot::PlotView* view = q7::plot::GetCurrentPlot(); // read back
//     q7::plot::SetAxes(q7::plot::Axis_X1, q7::plot::Axis_Y1);
//     q7::plot::PlotLine("speed##engine:speed", xs, ys, n);
//     q7::plot::EndPlot();
//   }
//
// Flags passed to BeginPlot, SetupAxis and SetupLegend are the plot's own
// until the user changes them in its context menus; a caller that passes
// other flags than in the frame before overrides the user's. Axes not set up
// in a frame are not drawn (X1 and Y1 always are). Fits take effect in the
// next frame, from the extents the items of this frame drew.

#include <array>

#include <imgui.h>

#include "workbench/plot/PlotTypes.h"

namespace q7::plot {

enum Col : int {
  Col_PlotBg,
  Col_PlotBorder,
  Col_LegendBg,
  Col_LegendText,
  Col_AxisText,
  Col_AxisGrid,
  Col_AxisTick,
  Col_Crosshairs,
  Col_Selection,
  Col_COUNT,
};

// "Pick the colour yourself": the next colour-map colour for an item, the
// ImGui style's colour for the style entries.
inline const ImVec4 AutoColor(0.0f, 0.0f, 0.0f, -1.0f);

struct Style {
  // Fraction of the data range added on each side when an axis fits (X, Y).
  ImVec2 FitPadding{0.0f, 0.05f};
  float LineWeight = 1.0f;
  float MarkerSize = 4.0f;
  float MarkerWeight = 1.0f;
  float FillAlpha = 1.0f;
  ImVec2 PlotPadding{10.0f, 10.0f};
  float MinorAlpha = 0.25f;
  std::array<ImVec4, Col_COUNT> Colors;
  Style() { Colors.fill(AutoColor); }
};

// What a plot holds after setup and after the user's changes, for reading
// back (and saving) a view.
struct AxisView {
  bool enabled = false; // set up in this frame
  AxisFlags flags = AxisFlags_None;
  Range range;
};
struct PlotView {
  PlotFlags flags = PlotFlags_None;
  LegendFlags legendFlags = LegendFlags_None;
  Location legendLocation = Location_North;
  std::array<AxisView, Axis_COUNT> axes{};
};

struct Context;

Context* CreateContext();
void DestroyContext(Context* context = nullptr);
Context* GetCurrentContext();
void SetCurrentContext(Context* context);
Style& GetStyle();

void PushStyleColor(Col index, const ImVec4& color);
void PopStyleColor(int count = 1);

// The colour map "Deep": colour `index`, repeating after ten.
ImVec4 GetColormapColor(int index);
int GetColormapSize();

// Begin and end -----------------------------------------------------------
// Size as for ImGui items: -1 takes the rest of the window. False when the
// plot is clipped away; then nothing else of it is called.
bool BeginPlot(const char* titleId, const ImVec2& size = ImVec2(-1, 0), PlotFlags flags = PlotFlags_None);
void EndPlot();

void SetupAxis(Axis axis, const char* label = nullptr, AxisFlags flags = AxisFlags_None);
// Cond_Once: only the first time; Cond_Always: every frame, and the user
// cannot move the axis in that frame.
void SetupAxisLimits(Axis axis, double min, double max, Cond cond = Cond_Once);
void SetupLegend(Location location, LegendFlags flags = LegendFlags_None);
// Lays the plot out and handles the mouse. Called by the first item or query
// when the caller does not.
void SetupFinish();

// After setup ---------------------------------------------------------------
// The current plot's flags and ranges as they stand after the user's input
// of this frame; valid until EndPlot.
const PlotView* GetCurrentPlot();
void SetAxes(Axis xAxis, Axis yAxis);
PlotRect GetPlotLimits(Axis xAxis = Axis_Auto, Axis yAxis = Axis_Auto);
ImVec2 GetPlotPos();
ImVec2 GetPlotSize();
bool IsPlotHovered();
bool IsAxisHovered(Axis axis);
// The user dragged the view, or turned the wheel or box-selected over it,
// in this frame.
bool IsPlotPanned();
bool IsPlotZoomed();
ImVec2 PlotToPixels(double x, double y, Axis xAxis = Axis_Auto, Axis yAxis = Axis_Auto);
// The data point under a pixel.
struct PlotPoint {
  double x = 0.0;
  double y = 0.0;
};
PlotPoint PixelsToPlot(const ImVec2& pixel, Axis xAxis = Axis_Auto, Axis yAxis = Axis_Auto);

// Items ---------------------------------------------------------------------
// A label is shown in the legend up to its first "##"; the whole label names
// the item, and all items of one name share one legend entry, hidden or shown
// together. A NaN breaks lines and bands. Series with ascending xs are culled
// to the X range and reduced per pixel column. For long series (from 65,536
// points) the plot context keeps the extremes of the values across frames,
// found again by the label and the data pointers: a series that grows in
// place is extended, one whose values changed (checked at sampled points)
// or that got shorter is reduced anew. A long series rewritten in place at
// a few points only is not noticed: hand it over under new pointers or a
// new count.
void SetNextLineStyle(const ImVec4& color = AutoColor, float weight = -1.0f);
void SetNextFillStyle(const ImVec4& color = AutoColor, float alpha = -1.0f);
void SetNextMarkerStyle(Marker marker = Marker_None, float size = -1.0f, const ImVec4& fill = AutoColor,
                        float weight = -1.0f, const ImVec4& outline = AutoColor);

void PlotLine(const char* labelId, const double* xs, const double* ys, int count, ItemFlags flags = ItemFlags_None);
// The band between ys1 and ys2.
void PlotShaded(const char* labelId, const double* xs, const double* ys1, const double* ys2, int count,
                ItemFlags flags = ItemFlags_None);
void PlotScatter(const char* labelId, const double* xs, const double* ys, int count,
                 ItemFlags flags = ItemFlags_None);

// Tools -----------------------------------------------------------------------
// A vertical line the user drags; true in a frame in which it moved.
bool DragLineX(int id, double* x, const ImVec4& color, float thickness = 1.0f,
               DragToolFlags flags = DragToolFlags_None);
// A label on the X axis at x.
void TagX(double x, const ImVec4& color, const char* fmt, ...) IM_FMTARGS(3);
// A label next to a data point, offset by pixels, optionally kept inside the plot.
void Annotation(double x, double y, const ImVec4& color, const ImVec2& pixelOffset, bool clamp,
                const char* fmt, ...) IM_FMTARGS(6);

// ImGui drag and drop targets on the plot area and on one axis; end them
// with EndDragDropTarget.
bool BeginDragDropTargetPlot();
bool BeginDragDropTargetAxis(Axis axis);
void EndDragDropTarget();

// A small window with one plot of every kind of item, for the workbench's
// demo menu and the test program.
void ShowDemoWindow(bool* open = nullptr);

} // namespace q7::plot
