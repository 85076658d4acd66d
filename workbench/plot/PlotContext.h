#pragma once

// The state behind the plot functions: one PlotState per plot id, kept
// across frames, and the context that holds them. Internal to the layer.

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/plot/AxisTransform.h"
#include "workbench/plot/Decimation.h"
#include "workbench/plot/Fit.h"
#include "workbench/plot/Plot.h"
#include "workbench/plot/PlotLayout.h"
#include "workbench/plot/SeriesCache.h"
#include "workbench/plot/Ticks.h"

namespace q7::plot {

// The layer's rectangle as ImGui's, for its hit tests and drop targets.
inline ImRect toImRect(const Rect& r) { return ImRect(r.x0, r.y0, r.x1, r.y1); }

// Pixels of the axis layout, shared by the layout and the drawing.
constexpr float kTickLength = 5.0f;
constexpr float kLabelGap = 3.0f;

struct AxisState {
  // Flags the caller passed last; a change overrides the user's choice.
  AxisFlags setupFlags = -1;
  std::string label;
  ImU32 textColor = 0;
  bool limitsOnceDone = false;
  bool limitedThisFrame = false; // Cond_Always limits: no input, no fit
  bool fitRequested = false;     // fit once at the end of this frame
  Extents fit;                   // what the items of this frame drew
  std::vector<Tick> ticks;
  float thickness = 0.0f;        // across the axis, from the last layout
  AxisTransform transform;
};

struct LegendEntry {
  std::string id;
  ImU32 color = 0;
};

struct Overlay {
  enum Kind { Tag, Note } kind = Tag;
  ImVec2 pixel;       // tag: x on the axis; note: the data point
  ImVec2 offset;
  bool clamp = false;
  ImU32 color = 0;
  std::string text;
};

enum class Region { None, Plot, Axis, Legend };

struct PlotState {
  ImGuiID id = 0;
  PlotView view;
  PlotFlags setupFlags = -1;
  LegendFlags setupLegendFlags = -1;
  Location setupLegendLocation = -1;
  std::array<AxisState, Axis_COUNT> axes;
  std::string title;

  ImRect frame;
  Layout layout;
  bool setupDone = false;
  Axis currentX = Axis_X1;
  Axis currentY = Axis_Y1;

  // Items of this frame and what persists of them.
  std::vector<LegendEntry> legend;
  std::unordered_map<std::string, int> legendIndex;
  std::unordered_set<std::string> hidden;
  std::unordered_map<std::string, int> autoColors;
  int nextAutoColor = 0;
  std::vector<LegendEntry> lastLegend; // laid out before this frame's items exist
  ImRect legendRect;
  std::vector<ImRect> legendEntryRects;
  std::vector<Overlay> overlays;

  // Mouse.
  bool hovered = false;      // the frame
  Region hoverRegion = Region::None;
  Axis hoverAxis = Axis_X1;
  bool panning = false;
  Region panRegion = Region::None;
  Axis panAxis = Axis_X1;
  bool rightPressed = false;
  ImVec2 rightStart;
  Region rightRegion = Region::None;
  Axis rightAxis = Axis_X1;
  bool boxSelecting = false;
  bool panned = false;
  bool zoomed = false;
  int menuAxis = Axis_X1;

  // Scratch buffers reused by the items, so a frame allocates nothing.
  PixelRuns lineScratch;
  BandRuns bandScratch;

  bool fitting(Axis axis) const {
    const AxisState& a = axes[axis];
    return !a.limitedThisFrame && (a.fitRequested || (view.axes[axis].flags & AxisFlags_AutoFit));
  }
};

struct NextItemStyle {
  ImVec4 lineColor = AutoColor;
  float lineWeight = -1.0f;
  ImVec4 fillColor = AutoColor;
  float fillAlpha = -1.0f;
  Marker marker = Marker_None;
  float markerSize = -1.0f;
  ImVec4 markerFill = AutoColor;
  float markerWeight = -1.0f;
  ImVec4 markerOutline = AutoColor;
};

struct Context {
  std::unordered_map<ImGuiID, std::unique_ptr<PlotState>> plots;
  PlotState* current = nullptr;
  Style style;
  std::vector<std::pair<Col, ImVec4>> colorStack;
  NextItemStyle next;
  SeriesCache seriesCache;
};

// The context and the plot between BeginPlot and EndPlot; both assert.
Context& context();
PlotState& currentPlot();
// Lays out and handles input once per frame, at the first call.
void ensureSetup();
// A style colour, with AutoColor resolved from the ImGui style.
ImU32 styleColor(Col index);
ImU32 toU32(const ImVec4& color);
// The item whose name is `labelId`: registers its legend entry and colour;
// false when the user hid it.
bool beginItem(const char* labelId, ItemFlags flags, const ImVec4& requested, ImU32* color);

// Parts of EndPlot, in other files.
void drawAxes(PlotState& plot);
void drawLegend(PlotState& plot);
void drawOverlays(PlotState& plot);
void drawContextMenus(PlotState& plot);
void openContextMenu(PlotState& plot, Region region, Axis axis);

} // namespace q7::plot
