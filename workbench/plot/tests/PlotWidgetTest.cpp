// The plot widget in a headless ImGui context: mouse gestures, context menus
// and their read-back, the legend, the drag line and the drop targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "workbench/plot/Plot.h"
#include "workbench/plot/PlotContext.h"
#include "workbench/plot/tests/PlotHarness.h"

namespace q7::plot {
namespace {

using test::PlotHarness;
using test::inTestWindow;

// A scope-like plot: X fixed once to [0, 10], Y1 [-1, 1], the series given.
struct PlotFixture {
  // The members down to the data are what the caller passes. draw() hands them over again in every
  // frame, so a test changes one between frames and sees how the plot reacts.
  AxisFlags xFlags = AxisFlags_None;
  AxisFlags yFlags = AxisFlags_None;
  PlotFlags plotFlags = PlotFlags_NoTitle;
  Location legendLocation = Location_North;
  LegendFlags legendFlags = LegendFlags_Outside | LegendFlags_Horizontal;
  bool xAlways = false;
  std::vector<double> xs{0, 2, 4, 6, 8, 10};
  std::vector<double> ys{0, 1, 2, 3, 2, 1};
  // Read back in each frame.
  PlotView view;
  // Null until the first frame in which BeginPlot succeeds. area(), centre() and xPerPixel() read
  // through it, so a frame has to run before them.
  PlotState* state = nullptr;
  double line = 5.0;
  bool lineMoved = false;
  bool panned = false;
  bool zoomed = false;
  // Stays set once a frame has panned. A drag runs several frames in one call, and panned keeps
  // just the last of them.
  bool everPanned = false;

  // Setup calls come first, SetupFinish closes them, then the state is read and the items are
  // drawn. EndPlot belongs to a BeginPlot that returned true, hence the early return.
  void draw() {
    inTestWindow([&] {
      if (!BeginPlot("##p", ImVec2(-1, -1), plotFlags))
        return;
      SetupAxis(Axis_X1, "t [s]", xFlags);
      SetupAxis(Axis_Y1, "V", yFlags);
      SetupAxis(Axis_Y3, "Y3", AxisFlags_None);
      SetupAxisLimits(Axis_X1, 0, 10, xAlways ? Cond_Always : Cond_Once);
      SetupAxisLimits(Axis_Y1, -1, 1, Cond_Once);
      SetupLegend(legendLocation, legendFlags);
      SetupFinish();
      // A copy taken after setup and before the items. What the items of this frame bring about,
      // such as a fit, shows in a later frame, which is why tests often run one more before they
      // compare.
      view = *GetCurrentPlot();
      state = context().current;
      panned = IsPlotPanned();
      zoomed = IsPlotZoomed();
      everPanned = everPanned || panned;
      PlotLine("series", xs.data(), ys.data(), int(xs.size()));
      lineMoved = DragLineX(0, &line, ImVec4(1, 1, 1, 1), 1.5f, DragToolFlags_NoFit);
      EndPlot();
    });
  }

  // The function holds a pointer to this fixture, which must stay in place for as long as the
  // function is used.
  std::function<void()> body() {
    return [this] { draw(); };
  }
  Rect area() const { return state->layout.plotArea; }
  ImVec2 centre() const { return ImVec2(0.5f * (area().x0 + area().x1), 0.5f * (area().y0 + area().y1)); }
  // Turns a drag in pixels into the expected shift of the limits.
  double xPerPixel() const { return view.axes[Axis_X1].range.size() / area().width(); }
};

// The outside legend takes its room from the second frame on; the layout
// stands from the third.
void warmUp(PlotHarness& gui, PlotFixture& p) {
  // These frames also fill view and state, which the geometry helpers need.
  for (int i = 0; i < 3; ++i)
    gui.frame(p.body());
}

TEST(PlotWidget, LeftDragPansByTheDraggedAmount) {
  PlotHarness gui;
  PlotFixture p;
  warmUp(gui, p);
  const double perPixel = p.xPerPixel();
  const ImVec2 from(p.centre().x - 200, p.centre().y); // away from the drag line
  gui.drag(0, from, ImVec2(from.x + 100, from.y + 50), 5, p.body());
  // The flag is collected over the frames of the drag, as the last one no longer pans.
  EXPECT_TRUE(p.everPanned);
  EXPECT_FALSE(p.panned); // only in the frames the mouse moved
  const Range x = p.view.axes[Axis_X1].range;
  // Moving the content 100 pixels right shows earlier times, so both ends drop by the same amount
  // and the span is kept.
  EXPECT_NEAR(x.min, -100 * perPixel, 1e-6);
  EXPECT_NEAR(x.max, 10 - 100 * perPixel, 1e-6);
  EXPECT_GT(p.view.axes[Axis_Y1].range.min, -1.0); // dragging down shows higher values

  // A lock holds the axis; Y still pans.
  p.xFlags = AxisFlags_LockMin;
  gui.drag(0, from, ImVec2(from.x + 100, from.y), 5, p.body());
  // LockMin alone is enough to hold both ends, because moving just the maximum would change the
  // span.
  EXPECT_EQ(p.view.axes[Axis_X1].range, x);
  // So do limits set every frame.
  p.xFlags = AxisFlags_None;
  // With Cond_Always the limits are written again in every frame. That undoes the first pan as
  // well, so the expected range is the full 0 to 10.
  p.xAlways = true;
  gui.drag(0, from, ImVec2(from.x + 100, from.y), 5, p.body());
  EXPECT_EQ(p.view.axes[Axis_X1].range, (Range{0, 10}));
}

TEST(PlotWidget, WheelZoomsAboutTheMouseAndOnlyTheAxisUnderIt) {
  PlotHarness gui;
  PlotFixture p;
  warmUp(gui, p);
  // ImGui floors the mouse position.
  const ImVec2 at(std::floor(p.area().x0 + 0.25f * p.area().width()), std::floor(p.centre().y));
  // Taken before the turn, since the transform changes with the zoom. The value at this pixel must
  // be the same afterwards.
  const double anchor = p.state->axes[Axis_X1].transform.toData(at.x);
  gui.setMouse(at);
  // A frame with the mouse in place comes before the wheel turns, so that the plot has seen where
  // it is.
  gui.frame(p.body());
  gui.turnWheel(1);
  gui.frame(p.body());
  EXPECT_TRUE(p.zoomed);
  const Range x = p.view.axes[Axis_X1].range;
  EXPECT_LT(x.size(), 10.0);
  EXPECT_NEAR(p.state->axes[Axis_X1].transform.toData(at.x), anchor, 1e-6);
  // Inside the plot area the wheel zooms Y as well, whose range started 2 units wide.
  EXPECT_LT(p.view.axes[Axis_Y1].range.size(), 2.0);

  // Over the X axis only X zooms.
  const Range y = p.view.axes[Axis_Y1].range;
  const Rect xStrip = p.state->layout.axisArea[Axis_X1];
  gui.setMouse(ImVec2(at.x, 0.5f * (xStrip.y0 + xStrip.y1)));
  gui.frame(p.body());
  // The negative turn widens the axis, so X must grow past the width it had after the first zoom
  // while Y stays exactly equal.
  gui.turnWheel(-2);
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_GT(p.view.axes[Axis_X1].range.size(), x.size());
  EXPECT_EQ(p.view.axes[Axis_Y1].range, y);

  // With LockMax the upper end stays.
  p.xFlags = AxisFlags_LockMax;
  // The lock gets a frame of its own, and the maximum to compare with is read after it.
  gui.frame(p.body());
  const double max = p.view.axes[Axis_X1].range.max;
  gui.setMouse(at);
  gui.frame(p.body());
  gui.turnWheel(1);
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_DOUBLE_EQ(p.view.axes[Axis_X1].range.max, max);
}

TEST(PlotWidget, RightDragSelectsABoxUnlessDisabled) {
  PlotHarness gui;
  PlotFixture p;
  warmUp(gui, p);
  const auto& xt = p.state->axes[Axis_X1].transform;
  const ImVec2 a(p.area().x0 + 100, p.area().y0 + 40);
  const ImVec2 b(p.area().x0 + 300, p.area().y0 + 140);
  // Worked out before the drag: xt refers to the live transform, which has other limits once the
  // box is applied.
  const double x0 = xt.toData(a.x), x1 = xt.toData(b.x);
  // b lies lower on the screen than a, so its pixel gives the lower Y limit.
  const double ya = p.state->axes[Axis_Y1].transform.toData(b.y);
  gui.drag(1, a, b, 4, p.body());
  gui.frame(p.body());
  EXPECT_NEAR(p.view.axes[Axis_X1].range.min, x0, 1e-9);
  EXPECT_NEAR(p.view.axes[Axis_X1].range.max, x1, 1e-9);
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.min, ya, 1e-9);
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);

  p.plotFlags |= PlotFlags_NoBoxSelect;
  gui.frame(p.body());
  // Read after the first box has been applied and the flag has had its frame, so any difference
  // later comes from the second drag.
  const Range before = p.view.axes[Axis_X1].range;
  gui.drag(1, a, b, 4, p.body());
  EXPECT_EQ(p.view.axes[Axis_X1].range, before);
}

TEST(PlotWidget, DoubleClickFitsWithPaddingOnYOnly) {
  PlotHarness gui;
  PlotFixture p;
  p.xs = {2, 3, 4};
  p.ys = {10, 30, 20};
  warmUp(gui, p);
  // Near a corner, away from the drag line in the middle, which could take the clicks.
  gui.setMouse(ImVec2(p.area().x0 + 20, p.area().y0 + 20));
  gui.frame(p.body());
  // Two clicks on the same spot make the double click.
  gui.clickHere(0, p.body());
  gui.clickHere(0, p.body());
  gui.frame(p.body());
  // X ends exactly at the data, 2 and 4. Y spans 10 to 30 and gets 5% of 20 on each side, which
  // gives 9 and 31.
  EXPECT_NEAR(p.view.axes[Axis_X1].range.min, 2.0, 1e-9);
  EXPECT_NEAR(p.view.axes[Axis_X1].range.max, 4.0, 1e-9);
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.min, 9.0, 1e-6);
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 31.0, 1e-6);
  // Only once: the range stays when the data change.
  p.ys = {0, 100, 0};
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 31.0, 1e-6);
  // Auto-fit follows the data shown, every frame.
  p.yFlags = AxisFlags_AutoFit;
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 105.0, 1e-6); // the padding is a float
}

TEST(PlotWidget, ALongSeriesFollowsItsDataWhenChangedOrGrownInPlace) {
  // Long enough to be drawn and fitted through a cached pyramid.
  PlotHarness gui;
  PlotFixture p;
  const std::size_t n = 100000;
  p.xs.resize(n);
  p.ys.resize(n);
  // Room for growth keeps the buffers where they are. The series then changes behind the same
  // pointer, which is the case where a cache that goes by address alone would show old data.
  p.xs.reserve(2 * n);
  p.ys.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    p.xs[i] = 10.0 * double(i) / double(n);
    // The argument runs to 100, many full waves, so the samples come very close to -1 and 1. The
    // span of 2 with 5% padding gives the maximum 1.1.
    p.ys[i] = std::sin(double(i) * 0.001);
  }
  p.xFlags = AxisFlags_AutoFit;
  p.yFlags = AxisFlags_AutoFit;
  warmUp(gui, p);
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 1.0 + 0.1, 1e-3);

  // Pointer and length both stay the same here; just the values differ. The new span of 6 adds 0.3
  // above 3.
  for (double& y : p.ys)
    y *= 3.0;
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 3.0 + 0.3, 1e-3);

  const double* data = p.ys.data();
  for (std::size_t i = 0; i < 1000; ++i) {
    // The new x values continue from 10 upwards, so the series stays ascending.
    p.xs.push_back(10.0 + double(i) * 1e-4);
    // A single high sample within the added part: the fit finds it only if the growth was taken
    // in.
    p.ys.push_back(i == 500 ? 20.0 : 0.0);
  }
  // Guards the premise of the test: had the buffer moved, a new pointer alone could explain a
  // correct result.
  ASSERT_EQ(p.ys.data(), data);
  gui.frame(p.body());
  gui.frame(p.body());
  EXPECT_NEAR(p.view.axes[Axis_X1].range.max, p.xs.back(), 1e-9);
  // The old data still reach down to -3, so the span is 23 and the padding 1.15.
  EXPECT_NEAR(p.view.axes[Axis_Y1].range.max, 20.0 + 0.05 * 23.0, 1e-3);
}

TEST(PlotWidget, DragLineReportsMovedAndDoesNotPan) {
  PlotHarness gui;
  PlotFixture p;
  warmUp(gui, p);
  const double perPixel = p.xPerPixel();
  const float x = p.state->axes[Axis_X1].transform.toPixel(5.0);
  // One pixel beside the line, to show that it can be grabbed without hitting it exactly.
  const ImVec2 from(x + 1, p.centre().y + 30);
  gui.setMouse(from);
  gui.frame(p.body());
  gui.frame(p.body());
  gui.setMouseDown(0, true);
  gui.frame(p.body());
  // Pressing the button without moving the mouse is not a change of the line.
  EXPECT_FALSE(p.lineMoved);
  bool moved = false;
  for (int i = 1; i <= 4; ++i) {
    // Four moves of 10 pixels each, 40 in all.
    gui.setMouse(ImVec2(from.x + 10.0f * float(i), from.y));
    gui.frame(p.body());
    // lineMoved tells about the latest frame, so the moves are collected here.
    moved = moved || p.lineMoved;
  }
  gui.setMouseDown(0, false);
  gui.frame(p.body());
  EXPECT_TRUE(moved);
  EXPECT_FALSE(p.lineMoved);
  // Two pixels of tolerance cover the grab one pixel off the line and the flooring of the mouse
  // position.
  EXPECT_NEAR(p.line, 5.0 + 40 * perPixel, 2 * perPixel);
  // The line has to take the drag for itself; if the plot took it too, the range would have
  // shifted.
  EXPECT_EQ(p.view.axes[Axis_X1].range, (Range{0, 10}));
}

// Opens a context menu with a right click at `at`, then clicks its item
// `label` (inside the submenu `submenu` when given).
bool clickMenuItem(PlotHarness& gui, PlotFixture& p, ImVec2 at, const char* label, const char* submenu = nullptr) {
  // Every step is followed by a frame, because ImGui acts on input while it draws. Returns false
  // when no popup opened or the item was not found, and the callers assert on that.
  gui.setMouse(at);
  gui.frame(p.body());
  gui.clickHere(1, p.body());
  gui.frame(p.body());
  ImGuiContext& g = *gui.context();
  if (g.OpenPopupStack.empty())
    return false;
  // The popup opened last is at the back of the stack.
  ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  if (submenu) {
    // ImGui hashes an item's label with the ID of its window as the seed; the same hash is built
    // here to find the item without knowing its position.
    if (!gui.hoverItem(popup, ImHashStr(submenu, 0, popup->ID), p.body()))
      return false;
    // Hovering opens the submenu, and it needs frames to appear as a window of its own.
    gui.frame(p.body());
    gui.frame(p.body());
    // The navigation window is a first candidate. An active child menu found in the window list
    // replaces it, and with neither there is no submenu to search.
    popup = g.NavWindow && g.NavWindow->Flags & ImGuiWindowFlags_ChildMenu ? g.NavWindow : nullptr;
    for (ImGuiWindow* w : g.Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildMenu) && w->Active)
        popup = w;
  }
  if (!gui.hoverItem(popup, ImHashStr(label, 0, popup ? popup->ID : 0), p.body()))
    return false;
  gui.clickHere(0, p.body());
  // Lets the fixture read the flags as they are after the click.
  gui.frame(p.body());
  return true;
}

TEST(PlotWidget, ContextMenusToggleTheSavedFlagsAndReadBackShowsThem) {
  PlotHarness gui;
  PlotFixture p;
  p.xs = {0, 10};
  p.ys = {0, 0};
  warmUp(gui, p);
  // Low in the left corner, clear of the drag line, so that the right click reaches the plot
  // itself.
  const ImVec2 plotPoint(p.area().x0 + 30, p.area().y1 - 30);

  // Some entries name what is shown while the flag hides it, such as "Legend" and
  // PlotFlags_NoLegend. Comparing by XOR covers both kinds, as a click flips the bit either way.
  const struct {
    const char* label;
    PlotFlags flag;
  } plotItems[] = {{"Crosshairs", PlotFlags_Crosshairs}, {"Mouse Position", PlotFlags_NoMouseText},
                   {"Box Select", PlotFlags_NoBoxSelect}, {"Equal", PlotFlags_Equal}, {"Legend", PlotFlags_NoLegend}};
  for (const auto& item : plotItems) {
    SCOPED_TRACE(item.label);
    const PlotFlags before = p.view.flags;
    ASSERT_TRUE(clickMenuItem(gui, p, plotPoint, item.label));
    EXPECT_EQ(p.view.flags, before ^ item.flag);
    // The second click restores the flags, so the next item starts from the same state.
    ASSERT_TRUE(clickMenuItem(gui, p, plotPoint, item.label));
    EXPECT_EQ(p.view.flags, before);
  }

  const struct {
    const char* label;
    AxisFlags flag;
  } axisItems[] = {{"Auto-Fit", AxisFlags_AutoFit},       {"Invert", AxisFlags_Invert},
                   {"Opposite", AxisFlags_Opposite},      {"Label", AxisFlags_NoLabel},
                   {"Grid Lines", AxisFlags_NoGridLines}, {"Tick Marks", AxisFlags_NoTickMarks},
                   {"Tick Labels", AxisFlags_NoTickLabels}, {"Lock Min", AxisFlags_LockMin},
                   {"Lock Max", AxisFlags_LockMax}};
  for (const Axis axis : {Axis_X1, Axis_Y3}) {
    for (const auto& item : axisItems) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " " << item.label);
      // Read anew for every item, because toggling labels, ticks or the side of an axis can move
      // its strip.
      const Rect strip = p.state->layout.axisArea[axis];
      const ImVec2 inStrip(0.5f * (strip.x0 + strip.x1), strip.y0 + 0.3f * strip.height());
      const AxisFlags before = p.view.axes[axis].flags;
      ASSERT_TRUE(clickMenuItem(gui, p, inStrip, item.label));
      EXPECT_EQ(p.view.axes[axis].flags, before ^ item.flag);
      // The caller keeps passing its old flags: the user's choice stays.
      gui.frame(p.body());
      EXPECT_EQ(p.view.axes[axis].flags, before ^ item.flag);
      // Back through the plot menu's axis submenu.
      ASSERT_TRUE(clickMenuItem(gui, p, plotPoint, item.label, axis == Axis_X1 ? "X-Axis" : "Y-Axis 3"));
      EXPECT_EQ(p.view.axes[axis].flags, before);
    }
  }

  // Legend menu: a right click on the legend.
  const ImVec2 legendPoint(p.state->legendRect.Min.x + 4, p.state->legendRect.Min.y + 4);
  ASSERT_TRUE(clickMenuItem(gui, p, legendPoint, "Horizontal"));
  // The fixture starts with Outside and Horizontal, so taking Horizontal away leaves Outside.
  EXPECT_EQ(p.view.legendFlags, LegendFlags_Outside);
  // The legend has moved or changed its size by now, so its corner is read again before each
  // click.
  const ImVec2 legendPoint2(p.state->legendRect.Min.x + 4, p.state->legendRect.Min.y + 4);
  ASSERT_TRUE(clickMenuItem(gui, p, legendPoint2, "Outside"));
  EXPECT_EQ(p.view.legendFlags, LegendFlags_None);
  gui.frame(p.body());
  const ImVec2 legendPoint3(p.state->legendRect.Min.x + 4, p.state->legendRect.Min.y + 4);
  ASSERT_TRUE(clickMenuItem(gui, p, legendPoint3, "South East"));
  EXPECT_EQ(p.view.legendLocation, Location_SouthEast);

  // A caller that passes other flags than before overrides the user's.
  p.legendFlags = LegendFlags_Horizontal;
  p.xFlags = AxisFlags_Invert;
  gui.frame(p.body());
  EXPECT_EQ(p.view.legendFlags, LegendFlags_Horizontal);
  EXPECT_EQ(p.view.axes[Axis_X1].flags, AxisFlags_Invert);
  // draw() sets up Y3 but never Y2, so just one of them is enabled.
  EXPECT_TRUE(p.view.axes[Axis_Y3].enabled);
  EXPECT_FALSE(p.view.axes[Axis_Y2].enabled);
}

TEST(PlotWidget, HidingALegendEntryHidesEveryItemOfItsLabel) {
  PlotHarness gui;
  const std::vector<double> xs{0, 5, 10}, lo{-0.5, -0.2, -0.5}, hi{0.5, 0.2, 0.5}, other{0.8, 0.9, 0.8};
  PlotState* state = nullptr;
  auto body = [&] {
    inTestWindow([&] {
      if (!BeginPlot("##legend", ImVec2(-1, -1), PlotFlags_NoTitle))
        return;
      SetupAxisLimits(Axis_X1, 0, 10);
      SetupAxisLimits(Axis_Y1, -1, 1);
      SetupLegend(Location_NorthWest);
      state = context().current;
      // Band and line share one colour and differ in alpha, which lets the vertex counts below
      // tell them apart.
      SetNextFillStyle(GetColormapColor(0), 0.3f);
      PlotShaded("a##first", xs.data(), lo.data(), hi.data(), 3);
      SetNextLineStyle(GetColormapColor(0));
      PlotLine("a##first", xs.data(), lo.data(), 3);
      SetNextLineStyle(GetColormapColor(1));
      PlotLine("a##second", xs.data(), other.data(), 3); // same text, another entry
      EndPlot();
    });
  };
  const ImU32 line = ImGui::ColorConvertFloat4ToU32(ImVec4(0.298f, 0.447f, 0.690f, 1.0f));
  const ImU32 fill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.298f, 0.447f, 0.690f, 0.3f));
  const ImU32 second = ImGui::ColorConvertFloat4ToU32(GetColormapColor(1));
  gui.frame(body);
  gui.frame(body);
  // Three items but two entries: the band and the first line have the same full label, while the
  // third differs after "##".
  ASSERT_EQ(state->legendEntryRects.size(), 2u);
  EXPECT_GT(gui.verticesOfColor(line), 0);
  EXPECT_GT(gui.verticesOfColor(fill), 0);
  const ImVec2 entry = state->legendEntryRects[0].GetCenter();
  gui.setMouse(entry);
  gui.frame(body);
  gui.clickHere(0, body);
  gui.frame(body);
  // One click on the entry has to hide both the line and the band, and leave the entry with the
  // same visible text alone.
  EXPECT_EQ(gui.verticesOfColor(line), 0);
  EXPECT_EQ(gui.verticesOfColor(fill), 0);
  EXPECT_GT(gui.verticesOfColor(second), 0);
  // The mouse has not moved, so this click hits the same entry and brings both items back.
  gui.clickHere(0, body);
  gui.frame(body);
  EXPECT_GT(gui.verticesOfColor(line), 0);
  EXPECT_GT(gui.verticesOfColor(fill), 0);
}

TEST(PlotWidget, AxisColoursMarkersAnnotationsAndNoFit) {
  PlotHarness gui;
  const ImVec4 red(1, 0, 0, 1), green(0, 1, 0, 1), yellow(1, 1, 0, 1);
  const std::vector<double> xs{0, 5, 10}, ys{1, 2, 3}, spike{0, 1000, 0};
  const double pointX = 10, pointY = 2;
  PlotState* state = nullptr;
  auto body = [&] {
    inTestWindow([&] {
      if (!BeginPlot("##items", ImVec2(-1, -1), PlotFlags_NoTitle | PlotFlags_NoLegend))
        return;
      SetupAxis(Axis_Y1, "V", AxisFlags_AutoFit);
      // The colour is in force just while Y3 is set up. Red vertices must still appear in the
      // frame although it is popped right after.
      PushStyleColor(Col_AxisText, red);
      SetupAxis(Axis_Y3, "bar", AxisFlags_Opposite);
      PopStyleColor();
      SetupAxisLimits(Axis_X1, 0, 10);
      SetupFinish();
      state = context().current;
      PlotLine("data", xs.data(), ys.data(), 3);
      // With NoFit the values up to 1000 must not reach the auto-fit of Y1; otherwise its maximum
      // would be 1050.
      PlotLine("ignored", xs.data(), spike.data(), 3, ItemFlags_NoFit);
      SetNextMarkerStyle(Marker_Circle, 4, yellow, 1, ImVec4(1, 1, 1, 1));
      PlotScatter("##point", &pointX, &pointY, 1, ItemFlags_NoLegend | ItemFlags_NoFit);
      // At the right edge, offset to the right: clamped into the plot.
      Annotation(pointX, pointY, green, ImVec2(8, -8), true, "%s", "a long annotation text");
      EndPlot();
    });
  };
  for (int i = 0; i < 3; ++i)
    gui.frame(body);
  EXPECT_GT(gui.verticesOfColor(ImGui::ColorConvertFloat4ToU32(red)), 0);
  EXPECT_GT(gui.verticesOfColor(ImGui::ColorConvertFloat4ToU32(yellow)), 0);
  const Range y = state->view.axes[Axis_Y1].range;
  // The fitted data run from 1 to 3, and 5% of 2 is added at each end.
  EXPECT_NEAR(y.min, 0.9, 1e-6);
  EXPECT_NEAR(y.max, 3.1, 1e-6);
  const ImU32 g = ImGui::ColorConvertFloat4ToU32(green);
  // Counted because the checks in the loop would pass without a word if the annotation were never
  // drawn.
  int notes = 0;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      if (v.col == g) {
        ++notes;
        // The offset pushes the text to the right and upwards, so those two borders are tested,
        // with half a pixel to spare.
        EXPECT_LE(v.pos.x, state->layout.plotArea.x1 + 0.5f);
        EXPECT_GE(v.pos.y, state->layout.plotArea.y0 - 0.5f);
      }
  EXPECT_GT(notes, 0);
}

TEST(PlotWidget, HugeUnorderedSeriesStayWithinSixteenBitIndices) {
  // A renderer without vertex offsets: one draw list holds at most 65535
  // vertices. An unordered series cannot be culled or reduced; what does not
  // fit is left out instead of wrapping the indices.
  PlotHarness gui;
  // Tells ImGui that the renderer cannot add a vertex offset, so 16-bit indices have to reach
  // every vertex of a draw list.
  ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  std::vector<double> xs(200000), ys(200000);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // 7919 shares no factor with 200000, so the products modulo the size visit every position
    // once, in scrambled order.
    xs[i] = double((i * 7919) % xs.size()) / double(xs.size());
    ys[i] = std::sin(double(i));
  }
  auto body = [&] {
    inTestWindow([&] {
      if (!BeginPlot("##huge"))
        return;
      SetupAxisLimits(Axis_X1, 0, 1);
      PlotLine("huge", xs.data(), ys.data(), int(xs.size()));
      // A second large item after the line, at two vertices per point, has to respect the room
      // that is left in the list.
      PlotShaded("band", xs.data(), ys.data(), ys.data(), int(xs.size()));
      EndPlot();
    });
  };
  gui.frame(body);
  gui.frame(body);
  int largest = 0;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
    largest = std::max(largest, ImGui::GetDrawData()->CmdLists[l]->VtxBuffer.Size);
  // The upper bound shows that no index can wrap, the lower one that the limit is used and the
  // series was not simply dropped.
  EXPECT_LT(largest, 1 << 16);
  EXPECT_GT(largest, 60000); // filled up to the limit
}

TEST(PlotWidget, DemoWindowShowsItsItems) {
  PlotHarness gui;
  bool open = true;
  // The demo opens a window of its own, so it runs without inTestWindow. The second colour of the
  // map shows that its items were drawn.
  for (int i = 0; i < 3; ++i)
    gui.frame([&] { ShowDemoWindow(&open); });
  EXPECT_GT(gui.verticesOfColor(ImGui::ColorConvertFloat4ToU32(GetColormapColor(1))), 0);
}

TEST(PlotWidget, DropTargetsOnThePlotAndOnAnAxis) {
  PlotHarness gui;
  PlotState* state = nullptr;
  int droppedOnPlot = 0;
  int droppedOnAxis = 0;
  auto body = [&] {
    inTestWindow([&] {
      // The source is the first item in the window, which is how the test finds it from the
      // cursor's start position.
      ImGui::Button("source");
      if (ImGui::BeginDragDropSource()) {
        // Four bytes: three characters and the terminating zero.
        ImGui::SetDragDropPayload("Q7_SIGNAL", "a:b", 4);
        ImGui::EndDragDropSource();
      }
      if (!BeginPlot("##drop", ImVec2(-1, -1)))
        return;
      SetupAxis(Axis_Y3, "Y3");
      SetupFinish();
      state = context().current;
      if (BeginDragDropTargetPlot()) {
        // Without special flags ImGui returns the payload just in the frame the button is
        // released, so one drop counts once even though the mouse hovers for several frames.
        if (ImGui::AcceptDragDropPayload("Q7_SIGNAL"))
          ++droppedOnPlot;
        EndDragDropTarget();
      }
      if (BeginDragDropTargetAxis(Axis_Y3)) {
        if (ImGui::AcceptDragDropPayload("Q7_SIGNAL"))
          ++droppedOnAxis;
        EndDragDropTarget();
      }
      EndPlot();
    });
  };
  gui.frame(body);
  // The cursor's start position is the top left corner of the button; 5 pixels further in both
  // directions lies on it.
  const ImVec2 source = ImGui::GetCurrentContext()->Windows.back()->DC.CursorStartPos;
  const Rect y3 = state->layout.axisArea[Axis_Y3];
  gui.drag(0, ImVec2(source.x + 5, source.y + 5), ImVec2(0.5f * (y3.x0 + y3.x1), 0.5f * (y3.y0 + y3.y1)), 6, body);
  // Both targets are offered in the same frame. The two counters show that a drop on the strip
  // goes to the axis and not to the plot as well.
  EXPECT_EQ(droppedOnAxis, 1);
  EXPECT_EQ(droppedOnPlot, 0);
  const Rect area = state->layout.plotArea;
  gui.drag(0, ImVec2(source.x + 5, source.y + 5), ImVec2(area.x0 + 50, area.y0 + 50), 6, body);
  EXPECT_EQ(droppedOnPlot, 1);
}

} // namespace
} // namespace q7::plot
