/*
 * Runs the frame of an immediate-mode plot, from BeginPlot through setup to EndPlot, on state that
 * is kept per ImGui ID. BeginPlot clears what belongs to one frame, the setup calls fill in axes
 * and legend, and SetupFinish lays out, applies the mouse and draws the background. Items and
 * queries then work with the final transforms of the frame. EndPlot draws what lies on top and
 * fits ranges for the next frame. The calls share the current context and its current plot, which
 * is set only between a successful BeginPlot and EndPlot.
 */
#include "workbench/plot/Plot.h"

#include <algorithm>
#include <cmath>

#include "workbench/plot/Colormap.h"
#include "workbench/plot/Legend.h"
#include "workbench/plot/Navigation.h"
#include "workbench/plot/PlotContext.h"

namespace q7::plot {
namespace {

Context* gContext = nullptr;

constexpr float kXLabelGap = 10.0f; // between neighbouring X tick labels
constexpr float kYLabelGap = 2.0f;
// Also the least extent in pixels a finished box needs along an axis to change its range.
constexpr float kBoxThreshold = 4.0f; // pixels before a right drag becomes a box

Vec2 toVec(ImVec2 v) { return {v.x, v.y}; }

// Passes the end pointer as well, because a string_view need not end in a null character.
float textWidth(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

bool labelShown(const PlotState& plot, Axis axis) {
  return !(plot.view.axes[axis].flags & AxisFlags_NoLabel) && !plot.axes[axis].label.empty();
}

// The pixel run of the axis in the plot area.
AxisTransform transformOf(const PlotState& plot, Axis axis) {
  const Rect& area = plot.layout.plotArea;
  const AxisView& v = plot.view.axes[axis];
  const bool invert = v.flags & AxisFlags_Invert;
  return axis == Axis_X1 ? AxisTransform::horizontal(v.range, area.x0, area.x1, invert)
                         : AxisTransform::vertical(v.range, area.y0, area.y1, invert);
}

// Limits set with Cond_Always in this frame, or auto-fit, count as both ends locked, so the mouse
// cannot work against them. Otherwise the two lock flags decide end by end: with only the minimum
// locked a pan does nothing, but the wheel still moves the maximum.
AxisLocks inputLocks(const PlotState& plot, Axis axis) {
  const AxisFlags f = plot.view.axes[axis].flags;
  const bool all = plot.axes[axis].limitedThisFrame || (f & AxisFlags_AutoFit);
  return {all || (f & AxisFlags_LockMin), all || (f & AxisFlags_LockMax)};
}

// X labels stand side by side, so their room is the measured text width. Y labels are stacked, so
// each needs one line height whatever its text.
std::vector<Tick> ticksFor(const PlotState& plot, Axis axis, float pixels) {
  if (axis == Axis_X1)
    return makeTicks(plot.view.axes[axis].range, pixels, kXLabelGap, textWidth);
  const float height = ImGui::GetFontSize();
  return makeTicks(plot.view.axes[axis].range, pixels, kYLabelGap, [height](std::string_view) { return height; });
}

// Axis thickness has to be known before the plot area, yet the Y labels depend on the plot height.
// This is solved by estimating the height, making provisional Y ticks from it and measuring them;
// refresh makes the ticks again for the real area.
void layout(PlotState& plot) {
  const Style& style = context().style;
  const float fontSize = ImGui::GetFontSize();
  LayoutInput in;
  in.frame = {plot.frame.Min.x + style.PlotPadding.x, plot.frame.Min.y + style.PlotPadding.y,
              plot.frame.Max.x - style.PlotPadding.x, plot.frame.Max.y - style.PlotPadding.y};
  if (!(plot.view.flags & PlotFlags_NoTitle) && !labelText(plot.title).empty())
    in.titleHeight = fontSize + 5.0f;
  in.legendLocation = plot.view.legendLocation;
  // The entries of this frame are not known before its items are drawn, so the room for an outside
  // legend comes from the entries of the last finished frame. A new item therefore affects the
  // layout one frame later.
  const bool legendShown = !(plot.view.flags & PlotFlags_NoLegend) && !plot.lastLegend.empty();
  if (legendShown && (plot.view.legendFlags & LegendFlags_Outside)) {
    std::vector<float> widths;
    for (const LegendEntry& e : plot.lastLegend)
      widths.push_back(textWidth(labelText(e.id)));
    const LegendLayout legend = layoutLegend(widths, fontSize, plot.view.legendFlags & LegendFlags_Horizontal);
    in.outsideLegendSize = legend.size;
  }
  for (int a = 0; a < Axis_COUNT; ++a) {
    in.enabled[a] = plot.view.axes[a].enabled;
    in.opposite[a] = plot.view.axes[a].flags & AxisFlags_Opposite;
  }

  // The X axis is as thick as one line of text; a Y axis as its widest tick
  // label, which depends on the plot height left over.
  const AxisFlags xf = plot.view.axes[Axis_X1].flags;
  in.thickness[Axis_X1] = 2.0f + (xf & AxisFlags_NoTickMarks ? 0.0f : kTickLength) +
                          (xf & AxisFlags_NoTickLabels ? 0.0f : fontSize + kLabelGap) +
                          (labelShown(plot, Axis_X1) ? fontSize + kLabelGap : 0.0f);
  // Estimated plot height: the padded frame less title, X axis and, if it lies above or below, the
  // outside legend.
  float height = in.frame.height() - in.titleHeight - in.thickness[Axis_X1];
  if (in.outsideLegendSize.y > 0 && (in.legendLocation & (Location_North | Location_South)))
    height -= in.outsideLegendSize.y;
  for (int a = Axis_Y1; a < Axis_COUNT; ++a) {
    AxisState& axis = plot.axes[a];
    if (!in.enabled[a])
      continue;
    const AxisFlags f = plot.view.axes[a].flags;
    // A very small frame can leave a height of zero or less; the tick maker still gets at least
    // one pixel.
    axis.ticks = ticksFor(plot, Axis(a), std::max(1.0f, height));
    float widest = 0.0f;
    if (!(f & AxisFlags_NoTickLabels))
      for (const Tick& t : axis.ticks)
        widest = std::max(widest, textWidth(t.label));
    in.thickness[a] = 4.0f + (f & AxisFlags_NoTickMarks ? 0.0f : kTickLength) +
                      (f & AxisFlags_NoTickLabels ? 0.0f : widest + kLabelGap) +
                      (labelShown(plot, Axis(a)) ? fontSize + kLabelGap : 0.0f);
  }
  plot.layout = layoutPlot(in);
  // Kept in the axis state because the LayoutInput ends with this function.
  for (int a = 0; a < Axis_COUNT; ++a)
    plot.axes[a].thickness = in.thickness[a];
}

// Ticks and transforms for the ranges as they stand.
void refresh(PlotState& plot) {
  // Needs the plot area from layout. Axes that are not enabled are skipped and keep the transform
  // and ticks they had.
  const Rect& area = plot.layout.plotArea;
  for (int a = 0; a < Axis_COUNT; ++a) {
    if (!plot.view.axes[a].enabled)
      continue;
    plot.axes[a].transform = transformOf(plot, Axis(a));
    plot.axes[a].ticks = ticksFor(plot, Axis(a), a == Axis_X1 ? area.width() : area.height());
  }
}

// Finds the one region under the mouse. hoverAxis is written only for Region::Axis and otherwise
// keeps an older value, so read it together with the region.
void hitTest(PlotState& plot, ImVec2 mouse) {
  plot.hoverRegion = Region::None;
  if (!plot.hovered)
    return;
  const Vec2 m = toVec(mouse);
  // Tested before the plot area, so that where the two overlap the legend wins and a press there
  // starts no pan.
  if (!(plot.view.flags & PlotFlags_NoLegend) && plot.legendRect.Contains(mouse)) {
    plot.hoverRegion = Region::Legend;
    return;
  }
  if (plot.layout.plotArea.contains(m)) {
    plot.hoverRegion = Region::Plot;
    return;
  }
  for (int a = 0; a < Axis_COUNT; ++a) {
    if (plot.view.axes[a].enabled && plot.layout.axisArea[a].contains(m)) {
      plot.hoverRegion = Region::Axis;
      plot.hoverAxis = Axis(a);
      return;
    }
  }
}

// The axes a gesture in a region moves: all of them over the plot area, one
// over an axis.
template <class F>
void forGestureAxes(PlotState& plot, Region region, Axis axis, F f) {
  // The axis argument counts only for Region::Axis; for other regions it may be left over from an
  // earlier hover.
  if (region == Region::Axis) {
    f(axis);
    return;
  }
  for (int a = 0; a < Axis_COUNT; ++a)
    if (plot.view.axes[a].enabled)
      f(Axis(a));
}

float along(Axis axis, ImVec2 v) { return axis == Axis_X1 ? v.x : v.y; }

// Relies on transforms that refresh made from the current ranges, and changes only the ranges in
// the view; the caller must refresh again afterwards. Gestures start only while the frame is
// hovered, but a running one goes on from the state stored in the plot.
void handleInput(PlotState& plot) {
  ImGuiIO& io = ImGui::GetIO();
  bool hovered = false;
  bool held = false;
  // A pan or box select goes on when the mouse leaves the frame.
  if (GImGui->ActiveId == plot.id)
    ImGui::KeepAliveID(plot.id);
  // PressedOnClick makes the frame the active item as soon as a button goes down, which keeps held
  // true during a drag. Allowing overlap lets items placed on the plot later take the mouse from
  // it.
  ImGui::ButtonBehavior(plot.frame, plot.id, &hovered, &held,
                        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                            ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  hitTest(plot, io.MousePos);
  const bool interactive = hovered && plot.hoverRegion != Region::None;

  // Left drag pans.
  if (interactive && io.MouseClicked[0] && (plot.hoverRegion == Region::Plot || plot.hoverRegion == Region::Axis)) {
    plot.panning = true;
    // The region and axis are fixed at the press, so a drag begun on one axis keeps moving that
    // axis when the mouse crosses into the plot area.
    plot.panRegion = plot.hoverRegion;
    plot.panAxis = plot.hoverAxis;
  }
  if (plot.panning && !(held && io.MouseDown[0]))
    plot.panning = false;
  if (plot.panning && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    // Set by the mouse movement itself, even if locks keep the ranges from changing.
    plot.panned = true;
    forGestureAxes(plot, plot.panRegion, plot.panAxis, [&](Axis a) {
      plot.view.axes[a].range = pannedRange(plot.axes[a].transform, along(a, io.MouseDelta), inputLocks(plot, a));
    });
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  }

  // The wheel zooms about the mouse.
  if (interactive && io.MouseWheel != 0.0f && plot.hoverRegion != Region::Legend) {
    plot.zoomed = true;
    const double factor = wheelZoomFactor(io.MouseWheel);
    forGestureAxes(plot, plot.hoverRegion, plot.hoverAxis, [&](Axis a) {
      // The value under the mouse becomes the fixed point of the zoom, so it is looked up per
      // axis.
      const double anchor = plot.axes[a].transform.toData(along(a, io.MousePos));
      plot.view.axes[a].range = zoomedRange(plot.view.axes[a].range, anchor, factor, inputLocks(plot, a));
    });
  }

  // A double click fits once.
  if (interactive && io.MouseDoubleClicked[0] && plot.hoverRegion != Region::Legend)
    forGestureAxes(plot, plot.hoverRegion, plot.hoverAxis, [&](Axis a) { plot.axes[a].fitRequested = true; });

  // Right button: a drag over the plot area selects a box, a click opens a menu.
  if (interactive && io.MouseClicked[1]) {
    plot.rightPressed = true;
    // The start is kept in pixels and turned into data values only on release, with the transform
    // of that frame.
    plot.rightStart = io.MousePos;
    plot.rightRegion = plot.hoverRegion;
    plot.rightAxis = plot.hoverAxis;
  }
  if (plot.rightPressed) {
    const ImVec2 drag(io.MousePos.x - plot.rightStart.x, io.MousePos.y - plot.rightStart.y);
    // Either direction is enough: a drag of 6 by 1 pixels counts as far, one of 3 by 3 does not.
    // Once boxSelecting is set it holds until the button is up, so moving back to the start does
    // not turn the drag into a click.
    const bool far = std::fabs(drag.x) > kBoxThreshold || std::fabs(drag.y) > kBoxThreshold;
    if (far && plot.rightRegion == Region::Plot && !(plot.view.flags & PlotFlags_NoBoxSelect))
      plot.boxSelecting = true;
    if (io.MouseReleased[1]) {
      if (plot.boxSelecting) {
        plot.zoomed = true;
        for (int a = 0; a < Axis_COUNT; ++a) {
          if (!plot.view.axes[a].enabled)
            continue;
          // Each axis judges its own side of the box: one 200 pixels wide and 3 high changes X and
          // leaves the Y axes alone.
          const auto box = boxRange(plot.axes[a].transform, along(Axis(a), plot.rightStart),
                                    along(Axis(a), io.MousePos), kBoxThreshold);
          if (box)
            plot.view.axes[a].range = lockedRange(plot.view.axes[a].range, *box, inputLocks(plot, Axis(a)));
        }
      } else if (!far && !(plot.view.flags & PlotFlags_NoMenus)) {
        // Reached only if the mouse is still near the press point; a long right drag that selects
        // no box ends without a menu. The menu belongs to the region pressed, not the one under
        // the mouse at release.
        openContextMenu(plot, plot.rightRegion, plot.rightAxis);
      }
      plot.rightPressed = false;
      plot.boxSelecting = false;
    } else if (!io.MouseDown[1]) {
      // The button is up but no release was seen here, for instance because the plot was clipped
      // away in that frame. The gesture is dropped without zooming or opening a menu.
      plot.rightPressed = false;
      plot.boxSelecting = false;
    }
  }
}

// Runs at the end of setup, before the items, so that background and grid lie beneath the data.
void drawBackground(PlotState& plot) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImRect area = toImRect(plot.layout.plotArea);
  dl->AddRectFilled(area.Min, area.Max, styleColor(Col_PlotBg));
  const ImU32 grid = styleColor(Col_AxisGrid);
  for (int a = 0; a < Axis_COUNT; ++a) {
    const AxisView& v = plot.view.axes[a];
    if (!v.enabled || (v.flags & AxisFlags_NoGridLines))
      continue;
    for (const Tick& t : plot.axes[a].ticks) {
      // Rounding gives the grid lines the same position within a pixel: 119.8 and 120.3 both
      // become 120.5.
      const float p = std::round(plot.axes[a].transform.toPixel(t.value)) + 0.5f;
      if (a == Axis_X1)
        dl->AddLine(ImVec2(p, area.Min.y), ImVec2(p, area.Max.y), grid);
      else
        dl->AddLine(ImVec2(area.Min.x, p), ImVec2(area.Max.x, p), grid);
    }
  }
  if (!(plot.view.flags & PlotFlags_NoTitle)) {
    const std::string_view title = labelText(plot.title);
    if (!title.empty()) {
      const float w = textWidth(title);
      // Centred on the whole frame, not the plot area: a title 100 wide in a frame from 0 to 400
      // starts at 150.
      dl->AddText(ImVec2(0.5f * (plot.frame.Min.x + plot.frame.Max.x - w), plot.frame.Min.y + context().style.PlotPadding.y),
                  ImGui::GetColorU32(ImGuiCol_Text), title.data(), title.data() + title.size());
    }
  }
}

} // namespace

Context& context() {
  IM_ASSERT(gContext && "q7::plot::CreateContext() first");
  return *gContext;
}

PlotState& currentPlot() {
  IM_ASSERT(context().current && "only between BeginPlot and EndPlot");
  return *context().current;
}

ImU32 toU32(const ImVec4& color) { return ImGui::ColorConvertFloat4ToU32(color); }

ImU32 styleColor(Col index) {
  const ImVec4& c = context().style.Colors[index];
  // A negative alpha marks AutoColor, and the entry then follows the ImGui style. Alpha zero is a
  // colour of its own, fully transparent.
  if (c.w >= 0.0f)
    return toU32(c);
  switch (index) {
  case Col_PlotBg: return ImGui::GetColorU32(ImGuiCol_WindowBg, 0.5f);
  case Col_PlotBorder: return ImGui::GetColorU32(ImGuiCol_Border);
  case Col_LegendBg: return ImGui::GetColorU32(ImGuiCol_PopupBg);
  case Col_LegendText: return ImGui::GetColorU32(ImGuiCol_Text);
  case Col_AxisText: return ImGui::GetColorU32(ImGuiCol_Text);
  case Col_AxisGrid: return ImGui::GetColorU32(ImGuiCol_Text, 0.25f);
  case Col_AxisTick: return ImGui::GetColorU32(ImGuiCol_Text, 0.6f);
  case Col_Crosshairs: return ImGui::GetColorU32(ImGuiCol_Text, 0.5f);
  case Col_Selection: return toU32(ImVec4(1.0f, 1.0f, 0.0f, 1.0f));
  case Col_COUNT: break;
  }
  return ImGui::GetColorU32(ImGuiCol_Text);
}

// Only the first context becomes current by itself; a further one has to be selected with
// SetCurrentContext.
Context* CreateContext() {
  auto* created = new Context();
  if (!gContext)
    gContext = created;
  return created;
}

// Null stands for the current context. The global pointer is cleared before the delete when it
// refers to the same object, so that it does not dangle.
void DestroyContext(Context* ctx) {
  if (!ctx)
    ctx = gContext;
  if (ctx == gContext)
    gContext = nullptr;
  delete ctx;
}

Context* GetCurrentContext() { return gContext; }
void SetCurrentContext(Context* ctx) { gContext = ctx; }
Style& GetStyle() { return context().style; }

void PushStyleColor(Col index, const ImVec4& color) {
  Context& ctx = context();
  // Saves the old colour with its index. Popping restores in reverse order, so nested pushes of
  // one entry unwind correctly.
  ctx.colorStack.emplace_back(index, ctx.style.Colors[index]);
  ctx.style.Colors[index] = color;
}

void PopStyleColor(int count) {
  Context& ctx = context();
  // Stops at an empty stack, so a count that is too large restores what there is and no more.
  for (; count > 0 && !ctx.colorStack.empty(); --count) {
    ctx.style.Colors[ctx.colorStack.back().first] = ctx.colorStack.back().second;
    ctx.colorStack.pop_back();
  }
}

ImVec4 GetColormapColor(int index) {
  const Rgba c = deepColor(index);
  return ImVec4(c.r, c.g, c.b, c.a);
}

int GetColormapSize() { return int(kDeep.size()); }

// Looks up the plot by its ImGui ID and readies it for a new frame. Flags, ranges and running
// gestures survive from the frame before; labels, legend entries and overlays start empty.
bool BeginPlot(const char* titleId, const ImVec2& size, PlotFlags flags) {
  Context& ctx = context();
  IM_ASSERT(!ctx.current && "EndPlot() missing");
  // Comes before the early returns, so it also runs for plots that are clipped away.
  ctx.seriesCache.sweep(ImGui::GetFrameCount());
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return false;
  const ImGuiID id = window->GetID(titleId);
  // The state is held by pointer, so ctx.current does not depend on where the container keeps its
  // slots.
  std::unique_ptr<PlotState>& slot = ctx.plots[id];
  if (!slot) {
    slot = std::make_unique<PlotState>();
    slot->id = id;
    slot->view.axes[Axis_X1].enabled = true;
    slot->view.axes[Axis_Y1].enabled = true;
  }
  PlotState& plot = *slot;
  plot.title = titleId;
  // Compared with the flags the caller last passed, not with the view, which the user may have
  // changed. A caller repeating the same value leaves the user's choice alone.
  if (flags != plot.setupFlags) {
    plot.view.flags = flags;
    plot.setupFlags = flags;
  }

  // The default size of -1 by 0 fills the width and takes 300 pixels of height. Neither side goes
  // below 60.
  const ImVec2 frameSize = ImGui::CalcItemSize(size, 400.0f, 300.0f);
  const ImVec2 pos = window->DC.CursorPos;
  plot.frame = ImRect(pos, ImVec2(pos.x + std::max(frameSize.x, 60.0f), pos.y + std::max(frameSize.y, 60.0f)));
  ImGui::ItemSize(plot.frame);
  // Nothing has been reset yet and no plot is current, so after a false return EndPlot would fail
  // its assert.
  if (!ImGui::ItemAdd(plot.frame, id))
    return false;
  // Asks about the item just added, so no other item may come in between. The flags keep the plot
  // hovered while another item is active or lies over it.
  plot.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_AllowWhenOverlapped);

  for (int a = 0; a < Axis_COUNT; ++a) {
    AxisState& axis = plot.axes[a];
    axis.limitedThisFrame = false;
    axis.fit = Extents{};
    axis.label.clear();
    // Zero means no colour chosen yet; SetupFinish fills it in for axes that are drawn without a
    // SetupAxis call.
    axis.textColor = 0;
    plot.view.axes[a].enabled = a == Axis_X1 || a == Axis_Y1;
  }
  plot.setupDone = false;
  plot.currentX = Axis_X1;
  plot.currentY = Axis_Y1;
  plot.legend.clear();
  plot.legendIndex.clear();
  plot.overlays.clear();
  plot.panned = false;
  plot.zoomed = false;
  ctx.current = &plot;
  // Drops a style set for the next item that was not used up, so it cannot reach into this plot.
  ctx.next = NextItemStyle{};
  return true;
}

void SetupAxis(Axis axis, const char* label, AxisFlags flags) {
  PlotState& plot = currentPlot();
  IM_ASSERT(!plot.setupDone && "set up before the first item");
  IM_ASSERT(axis >= 0 && axis < Axis_COUNT);
  AxisState& state = plot.axes[axis];
  // Same rule as for the plot flags: only a change in what the caller passes replaces the flags in
  // the view.
  if (flags != state.setupFlags) {
    plot.view.axes[axis].flags = flags;
    state.setupFlags = flags;
  }
  plot.view.axes[axis].enabled = true;
  state.label = label ? std::string(labelText(label)) : std::string();
  // The colour is read here, not when drawing, so a PushStyleColor around one SetupAxis call
  // colours that axis alone.
  state.textColor = styleColor(Col_AxisText);
}

void SetupAxisLimits(Axis axis, double min, double max, Cond cond) {
  PlotState& plot = currentPlot();
  IM_ASSERT(!plot.setupDone && "set up before the first item");
  IM_ASSERT(axis >= 0 && axis < Axis_COUNT);
  AxisState& state = plot.axes[axis];
  if (cond == Cond_Once && state.limitsOnceDone)
    return;
  // Set for Cond_Always too, so a later Cond_Once call for the axis has no effect.
  state.limitsOnceDone = true;
  // Reversed limits are swapped, 5 and 1 giving 1..5; limits that are not finite or have no span
  // leave the range unchanged.
  plot.view.axes[axis].range = constrainRange({min, max}, plot.view.axes[axis].range);
  if (cond == Cond_Always)
    state.limitedThisFrame = true;
}

// Location and flags are compared separately, so new flags from the caller do not undo a location
// the user picked.
void SetupLegend(Location location, LegendFlags flags) {
  PlotState& plot = currentPlot();
  if (location != plot.setupLegendLocation) {
    plot.view.legendLocation = location;
    plot.setupLegendLocation = location;
  }
  if (flags != plot.setupLegendFlags) {
    plot.view.legendFlags = flags;
    plot.setupLegendFlags = flags;
  }
}

// Does its work once per frame; later calls return at the guard. The order matters: layout gives
// the plot area, equal scaling needs its size, and the mouse needs transforms for the resulting
// ranges.
void SetupFinish() {
  PlotState& plot = currentPlot();
  if (plot.setupDone)
    return;
  plot.setupDone = true;
  for (int a = 0; a < Axis_COUNT; ++a)
    if (plot.view.axes[a].enabled && plot.axes[a].textColor == 0)
      plot.axes[a].textColor = styleColor(Col_AxisText);
  layout(plot);
  if (plot.view.flags & PlotFlags_Equal)
    equalizeScales(plot.view.axes[Axis_X1].range, plot.view.axes[Axis_Y1].range, plot.layout.plotArea.width(),
                   plot.layout.plotArea.height());
  refresh(plot);
  handleInput(plot);
  // The input may have moved the ranges, so transforms and ticks are made again for grid and
  // items. The layout stays, so an axis whose labels grew wider gets its new thickness in the next
  // frame.
  refresh(plot);
  drawBackground(plot);
}

// Ends the setup phase from items and queries alike: a SetupAxis or SetupAxisLimits call after the
// first query fails its assert.
void ensureSetup() { SetupFinish(); }

void EndPlot() {
  Context& ctx = context();
  PlotState& plot = currentPlot();
  // A plot without items or queries has not been laid out yet.
  ensureSetup();
  // IDs made until PopID hang on the plot's ID, which keeps the widgets of two plots in one window
  // apart.
  ImGui::PushOverrideID(plot.id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImRect area = toImRect(plot.layout.plotArea);
  const ImGuiIO& io = ImGui::GetIO();
  const bool overPlot = plot.hovered && area.Contains(io.MousePos);

  if (plot.boxSelecting) {
    // The drag can go in any direction, so the corners are sorted first.
    const ImRect box(ImMin(plot.rightStart, io.MousePos), ImMax(plot.rightStart, io.MousePos));
    ImRect clipped = box;
    // Clips only the drawing. The range chosen on release uses the mouse position as it is, so it
    // can reach beyond the visible area.
    clipped.ClipWith(area);
    ImVec4 sel = ImGui::ColorConvertU32ToFloat4(styleColor(Col_Selection));
    dl->AddRectFilled(clipped.Min, clipped.Max, toU32(ImVec4(sel.x, sel.y, sel.z, 0.25f)));
    dl->AddRect(clipped.Min, clipped.Max, toU32(sel));
  }
  // Left out during a pan, which shows its own cursor.
  if (overPlot && (plot.view.flags & PlotFlags_Crosshairs) && !plot.panning) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
    const ImU32 c = styleColor(Col_Crosshairs);
    dl->AddLine(ImVec2(area.Min.x, io.MousePos.y), ImVec2(area.Max.x, io.MousePos.y), c);
    dl->AddLine(ImVec2(io.MousePos.x, area.Min.y), ImVec2(io.MousePos.x, area.Max.y), c);
  }
  dl->AddRect(area.Min, area.Max, styleColor(Col_PlotBorder));
  drawAxes(plot);
  drawLegend(plot);
  drawOverlays(plot);
  if (overPlot && !(plot.view.flags & PlotFlags_NoMouseText)) {
    const AxisState& x = plot.axes[Axis_X1];
    const AxisState& y = plot.axes[Axis_Y1];
    // The first two ticks give the step; with fewer than two the whole span stands in for it.
    const double xStep = x.ticks.size() >= 2 ? x.ticks[1].value - x.ticks[0].value : x.transform.range().size();
    const double yStep = y.ticks.size() >= 2 ? y.ticks[1].value - y.ticks[0].value : y.transform.range().size();
    // One decimal more than the ticks show.
    const std::string text = formatTickLabel(x.transform.toData(io.MousePos.x), xStep / 10, std::fabs(x.transform.range().max)) +
                             ", " +
                             formatTickLabel(y.transform.toData(io.MousePos.y), yStep / 10, std::fabs(y.transform.range().max));
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    dl->AddText(ImVec2(area.Max.x - size.x - 5.0f, area.Max.y - size.y - 5.0f), ImGui::GetColorU32(ImGuiCol_Text),
                text.c_str());
  }
  drawContextMenus(plot);
  ImGui::PopID();

  // Fits, for the next frame: from what this frame's items drew.
  for (int a = 0; a < Axis_COUNT; ++a) {
    AxisState& axis = plot.axes[a];
    AxisView& view = plot.view.axes[a];
    // An axis on which nothing was drawn has empty extents and keeps its range.
    if (view.enabled && plot.fitting(Axis(a)) && !axis.fit.empty()) {
      const double padding = a == Axis_X1 ? ctx.style.FitPadding.x : ctx.style.FitPadding.y;
      // Takes the lock flags alone. inputLocks would report an auto-fitting axis as locked at both
      // ends, and its fit could never move it.
      const AxisLocks locks{bool(view.flags & AxisFlags_LockMin), bool(view.flags & AxisFlags_LockMax)};
      view.range = lockedRange(view.range, fitRange(axis.fit, padding), locks);
    }
    // Cleared even if there was nothing to fit, so a double click does not take effect frames
    // later.
    axis.fitRequested = false;
  }
  // Hands this frame's entries to the next layout; the older list that comes back is cleared by
  // BeginPlot.
  plot.lastLegend.swap(plot.legend);
  ctx.current = nullptr;
}

const PlotView* GetCurrentPlot() {
  ensureSetup();
  return &currentPlot().view;
}

// Changes only what Axis_Auto stands for in the queries; BeginPlot sets it back to X1 and Y1.
void SetAxes(Axis xAxis, Axis yAxis) {
  PlotState& plot = currentPlot();
  IM_ASSERT(xAxis == Axis_X1 && isYAxis(yAxis));
  plot.currentX = xAxis;
  plot.currentY = yAxis;
}

PlotRect GetPlotLimits(Axis xAxis, Axis yAxis) {
  ensureSetup();
  const PlotState& plot = currentPlot();
  const Axis x = xAxis == Axis_Auto ? plot.currentX : xAxis;
  const Axis y = yAxis == Axis_Auto ? plot.currentY : yAxis;
  return {plot.view.axes[x].range, plot.view.axes[y].range};
}

ImVec2 GetPlotPos() {
  ensureSetup();
  const Rect& r = currentPlot().layout.plotArea;
  return ImVec2(r.x0, r.y0);
}

ImVec2 GetPlotSize() {
  ensureSetup();
  const Rect& r = currentPlot().layout.plotArea;
  return ImVec2(r.width(), r.height());
}

// Unlike the hover region, this is also true over a legend lying inside the plot area.
bool IsPlotHovered() {
  ensureSetup();
  const PlotState& plot = currentPlot();
  return plot.hovered && plot.layout.plotArea.contains(toVec(ImGui::GetIO().MousePos));
}

bool IsAxisHovered(Axis axis) {
  ensureSetup();
  const PlotState& plot = currentPlot();
  return plot.hovered && plot.view.axes[axis].enabled &&
         plot.layout.axisArea[axis].contains(toVec(ImGui::GetIO().MousePos));
}

// Setup has to be finished first, because the flag is set while the mouse is handled.
bool IsPlotPanned() {
  ensureSetup();
  return currentPlot().panned;
}

bool IsPlotZoomed() {
  ensureSetup();
  return currentPlot().zoomed;
}

// Pass only axes enabled in this frame: refresh skips the others, so their transforms do not
// follow the current layout.
ImVec2 PlotToPixels(double x, double y, Axis xAxis, Axis yAxis) {
  ensureSetup();
  const PlotState& plot = currentPlot();
  const Axis xa = xAxis == Axis_Auto ? plot.currentX : xAxis;
  const Axis ya = yAxis == Axis_Auto ? plot.currentY : yAxis;
  return ImVec2(plot.axes[xa].transform.toPixel(x), plot.axes[ya].transform.toPixel(y));
}

PlotPoint PixelsToPlot(const ImVec2& pixel, Axis xAxis, Axis yAxis) {
  ensureSetup();
  const PlotState& plot = currentPlot();
  const Axis xa = xAxis == Axis_Auto ? plot.currentX : xAxis;
  const Axis ya = yAxis == Axis_Auto ? plot.currentY : yAxis;
  return {plot.axes[xa].transform.toData(pixel.x), plot.axes[ya].transform.toData(pixel.y)};
}

} // namespace q7::plot
