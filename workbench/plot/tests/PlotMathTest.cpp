// The plot model without a window: ticks, transforms, layout, fit, pan, zoom,
// box select, locks, decimation and legend names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "workbench/plot/AxisTransform.h"
#include "workbench/plot/Colormap.h"
#include "workbench/plot/Decimation.h"
#include "workbench/plot/Fit.h"
#include "workbench/plot/Legend.h"
#include "workbench/plot/Navigation.h"
#include "workbench/plot/PlotLayout.h"
#include "workbench/plot/Ticks.h"

namespace q7::plot {
namespace {

// Checks the arithmetic behind the plot with plain numbers, no ImGui context and no drawing. A
// typical test is a table of inputs with results worked out by hand, run through one free
// function, or an AxisTransform, LayoutInput or point array built on the spot and handed to the
// code under test. No test leaves state for another, so their order does not matter. Label widths
// come from a fake font passed to makeTicks, which makes pixel gaps exact, and NaN stands for a
// missing sample or a bad limit.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Seven pixels per character, like a small fixed font.
float textWidth(std::string_view text) { return 7.0f * float(text.size()); }

// Splits the step into a power of ten and a mantissa and accepts mantissas near 1, 2 or 5. For
// 0.05 the logarithm is about -1.3, so the power is 0.01 and the mantissa 5. Zero or a negative
// step ends in NaN comparisons and returns false.
bool isNiceStep(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double mantissa = step / power;
  // The 10 catches a step slightly below a power of ten: 0.99999 floors to the power 0.1 and has
  // the mantissa 9.9999.
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (std::fabs(mantissa - m) < 1e-3) // the tick values carry rounding far from zero
      return true;
  return false;
}

// A raw step goes up to the next of 1, 2 or 5 times a power of ten and never down, while a step
// that is nice already stays: 2.0 gives 2, 2.1 gives 5 and 5.1 gives 10.
TEST(PlotTicks, NiceSteps) {
  const struct {
    double raw, nice;
  } cases[] = {{1.0, 1.0}, {1.1, 2.0}, {2.0, 2.0}, {2.1, 5.0}, {4.9, 5.0}, {5.1, 10.0},
               {0.2, 0.2}, {0.03, 0.05}, {7e-10, 1e-9}, {3e11, 5e11}, {0.7, 1.0}};
  // The tolerance scales with the expected step because the cases run from 1e-9 to 5e11; one fixed
  // tolerance could not fit both ends.
  for (const auto& c : cases)
    EXPECT_NEAR(niceStep(c.raw), c.nice, c.nice * 1e-12) << c.raw;
  // Unlike niceStep, which returns a nice step unchanged, this one has to move on to the following
  // step.
  EXPECT_NEAR(nextNiceStep(2.0), 5.0, 1e-12);
  EXPECT_NEAR(nextNiceStep(5.0), 10.0, 1e-12);
  EXPECT_NEAR(nextNiceStep(1e-3), 2e-3, 1e-15);
}

TEST(PlotTicks, RangesFromNanoToTera) {
  // Spans from 1e-9 to 1e12, some far from zero, some negative.
  const Range ranges[] = {{0, 1e-9},     {1, 1 + 1e-9}, {-3e-9, -1e-9}, {0, 1},       {-1, 1},
                          {-250, -30},   {0.1, 0.7},    {1e6, 1e6 + 3}, {0, 1e12},    {-1e12, 1e12},
                          {5e11, 7e11},  {-7.3, 12.9},  {99.5, 100.5},  {0, 600},     {-1e-3, 0}};
  for (const Range& r : ranges) {
    // 80 pixels hold very few labels, 1900 many, so both the thinning and the dense case run for
    // every range.
    for (const float pixels : {80.0f, 400.0f, 1900.0f}) {
      SCOPED_TRACE(testing::Message() << "[" << r.min << ", " << r.max << "] over " << pixels);
      const auto ticks = makeTicks(r, pixels, 6.0f, textWidth);
      ASSERT_GE(ticks.size(), 1u);
      std::set<std::string> labels;
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        // The first term allows for rounding relative to the span, the second for the spacing of
        // doubles at the range's own size. For [1, 1 + 1e-9] the first is just 1e-18, far below
        // what a double near 1 can resolve.
        const double slack = r.size() * 1e-9 + std::fabs(r.max) * 1e-15;
        EXPECT_GE(ticks[i].value, r.min - slack);
        EXPECT_LE(ticks[i].value, r.max + slack);
        // Insertion fails for a label already in the set. A range such as [1e6, 1e6 + 3] would
        // repeat labels if they carried too few digits.
        EXPECT_TRUE(labels.insert(ticks[i].label).second) << "repeated label " << ticks[i].label;
        EXPECT_NE(ticks[i].label, "-0");
      }
      // A single tick has no step or neighbour to check.
      if (ticks.size() >= 2) {
        const double step = ticks[1].value - ticks[0].value;
        EXPECT_TRUE(isNiceStep(step)) << step;
        // Distance between ticks in pixels: a step of 0.2 on [0, 1] over 400 pixels gives 80.
        const double spacing = step / r.size() * pixels;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
          // Labels are taken as centred on their ticks, so half of each neighbour reaches into the
          // space between. With 80 pixels and two labels of 21, 59 remain, and the minimum is the
          // 6 passed to makeTicks.
          const double gap = spacing - 0.5 * (textWidth(ticks[i - 1].label) + textWidth(ticks[i].label));
          EXPECT_GE(gap, 6.0 - 1e-3) << ticks[i - 1].label << " / " << ticks[i].label;
        }
      }
      // At 80 pixels one tick is acceptable; from 400 on the axis must show two, or its scale
      // cannot be read.
      if (pixels >= 400.0f) {
        EXPECT_GE(ticks.size(), 2u);
      }
    }
  }
}

// The step decides how far a value is rounded and the magnitude belongs to the axis as a whole.
// Noise below the step vanishes, so -1e-17 becomes "0" without a sign, while 1e12 + 1 at step 1
// keeps every digit that tells it from its neighbour.
TEST(PlotTicks, Labels) {
  const struct {
    double value, step, magnitude;
    const char* label;
  } cases[] = {
      {0.0, 0.1, 1.0, "0"},          {-1e-17, 0.1, 1.0, "0"},       {0.3, 0.1, 1.0, "0.3"},
      {0.30000000000000004, 0.1, 1.0, "0.3"}, {-2.5, 0.5, 5.0, "-2.5"}, {15.0, 5.0, 20.0, "15"},
      {0.002, 0.002, 0.01, "0.002"}, {2e11, 1e11, 1e12, "2e+11"},   {1.5e-9, 5e-10, 3e-9, "1.5e-09"},
      {1e12 + 1, 1.0, 1e12, "1.000000000001e+12"},                 {-120.0, 20.0, 200.0, "-120"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatTickLabel(c.value, c.step, c.magnitude), c.label) << c.value;
}

TEST(PlotTicks, NarrowAxesAndBadInput) {
  // Wide labels over few pixels: fewer ticks, never overlapping ones.
  const auto ticks = makeTicks({123456.0, 123458.0}, 60.0f, 4.0f, textWidth);
  // Thinning may not go as far as removing every tick.
  ASSERT_FALSE(ticks.empty());
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // The range is 2 units over 60 pixels. Six characters take 42 pixels and need 46 with the gap,
    // so ticks one unit (30 pixels) apart would fail here and ticks two units (60 pixels) apart
    // pass.
    const double spacing = (ticks[i].value - ticks[i - 1].value) / 2.0 * 60.0;
    EXPECT_GE(spacing, 0.5 * (textWidth(ticks[i - 1].label) + textWidth(ticks[i].label)) + 4.0);
  }
  // No width, an empty range and a NaN limit all give an empty list, so a caller can loop over the
  // result without checking first.
  EXPECT_TRUE(makeTicks({0, 1}, 0.0f, 4.0f, textWidth).empty());
  EXPECT_TRUE(makeTicks({1, 1}, 100.0f, 4.0f, textWidth).empty());
  EXPECT_TRUE(makeTicks({0, kNaN}, 100.0f, 4.0f, textWidth).empty());
}

// Ten units lie on pixels 100 to 300, 20 pixels per unit. Screen Y grows downwards, so a vertical
// axis puts its minimum at 300, and inverting swaps the ends. The value -5 maps to 400, outside
// the strip: the transform does not clamp.
TEST(PlotTransform, InvertAndDirection) {
  const struct {
    bool vertical, invert;
    double value;
    float pixel;
  } cases[] = {
      {false, false, 0.0, 100.0f}, {false, false, 10.0, 300.0f}, {false, false, 5.0, 200.0f},
      {false, true, 0.0, 300.0f},  {false, true, 10.0, 100.0f},  {false, true, 2.5, 250.0f},
      {true, false, 0.0, 300.0f},  {true, false, 10.0, 100.0f},  // Y grows upwards
      {true, true, 0.0, 100.0f},   {true, true, 10.0, 300.0f},   {true, false, -5.0, 400.0f},
  };
  for (const auto& c : cases) {
    const AxisTransform t = c.vertical ? AxisTransform::vertical({0, 10}, 100, 300, c.invert)
                                       : AxisTransform::horizontal({0, 10}, 100, 300, c.invert);
    EXPECT_FLOAT_EQ(t.toPixel(c.value), c.pixel) << c.vertical << c.invert << " " << c.value;
    EXPECT_NEAR(t.toData(c.pixel), c.value, 1e-9);
    // 10 units over 200 pixels; the value stays positive for inverted and vertical axes too.
    EXPECT_NEAR(t.unitsPerPixel(), 0.05, 1e-12);
  }
}

TEST(PlotLayoutTest, OppositeAxesAndOutsideLegend) {
  LayoutInput in;
  in.frame = {0, 0, 1000, 600};
  in.enabled[Axis_X1] = true;
  in.thickness[Axis_X1] = 30;
  for (const Axis a : {Axis_Y1, Axis_Y2, Axis_Y3, Axis_Y4}) {
    in.enabled[a] = true;
    in.thickness[a] = 50;
  }
  // Y2 and Y4 move to the right, which leaves Y1 and Y3 on the left: two strips of 50 on either
  // side of a plot from 100 to 900.
  in.opposite[Axis_Y2] = in.opposite[Axis_Y4] = true;
  in.legendLocation = Location_North;
  in.outsideLegendSize = {200, 20};
  const Layout out = layoutPlot(in);
  EXPECT_FLOAT_EQ(out.plotArea.x0, 100);
  EXPECT_FLOAT_EQ(out.plotArea.x1, 900);
  EXPECT_FLOAT_EQ(out.plotArea.y1, 570);
  EXPECT_FLOAT_EQ(out.plotArea.y0, 24); // legend strip and its gap
  // The legend is 200 wide and centred on 500, so it starts at 400.
  EXPECT_FLOAT_EQ(out.legendArea.x0, 400);
  // The first axis of each side sits next to the plot area.
  EXPECT_FLOAT_EQ(out.axisArea[Axis_Y1].x1, 100);
  // Y3 comes second on the left and lies outside Y1, ending where Y1 begins.
  EXPECT_FLOAT_EQ(out.axisArea[Axis_Y3].x1, 50);
  EXPECT_FLOAT_EQ(out.axisArea[Axis_Y2].x0, 900);
  EXPECT_FLOAT_EQ(out.axisArea[Axis_Y4].x0, 950);
  EXPECT_FLOAT_EQ(out.axisArea[Axis_X1].y0, 570);

  // The same input is changed and laid out again: X1 goes to the top and one Y axis is left on
  // each side.
  in.opposite[Axis_X1] = true;
  // An empty legend size must drop the gap along with the strip, or the plot would start at 34 and
  // not at 30.
  in.outsideLegendSize = {};
  in.enabled[Axis_Y3] = in.enabled[Axis_Y4] = false;
  const Layout top = layoutPlot(in);
  EXPECT_FLOAT_EQ(top.plotArea.y0, 30);
  EXPECT_FLOAT_EQ(top.plotArea.y1, 600);
  EXPECT_FLOAT_EQ(top.axisArea[Axis_X1].y1, 30);
  EXPECT_FLOAT_EQ(top.plotArea.x0, 50);
  EXPECT_FLOAT_EQ(top.plotArea.x1, 950);
}

// Padding is a share of the span added at both ends: 5% of [0, 10] is 0.5. NaN and infinity are
// skipped, so the third case fits 2 to 4 and adds 1 on each side. A constant has no span to take a
// share of and still gets a range around it, even with zero padding.
TEST(PlotFit, PaddingAndConstants) {
  const struct {
    std::vector<double> values;
    double padding;
    Range expected;
  } cases[] = {
      {{0, 10}, 0.05, {-0.5, 10.5}},
      {{0, 10}, 0.0, {0, 10}},
      {{kNaN, 2, kNaN, 4, std::numeric_limits<double>::infinity()}, 0.5, {1, 5}},
      {{100, 100}, 0.05, {95, 105}}, // a constant still gets a range
      {{0}, 0.05, {-0.5, 0.5}},
      {{-3}, 0.0, {-3.5, -2.5}},
  };
  for (const auto& c : cases) {
    Extents e;
    for (const double v : c.values)
      e.add(v);
    ASSERT_FALSE(e.empty());
    const Range r = fitRange(e, c.padding);
    EXPECT_NEAR(r.min, c.expected.min, 1e-9);
    EXPECT_NEAR(r.max, c.expected.max, 1e-9);
  }
  // Extents that saw nothing but NaN stay empty, and that has to be asked before fitting a range
  // to them.
  Extents none;
  none.add(kNaN);
  EXPECT_TRUE(none.empty());
}

// The axis with fewer units per pixel is widened about its centre to match the other. X needs 200
// * 0.1 = 20 units around 5, which gives -5 to 15, and Y keeps its limits exactly.
TEST(PlotFit, EqualScales) {
  Range x{0, 10}, y{0, 10};
  equalizeScales(x, y, 200, 100); // X has 0.05 per pixel, Y 0.1
  EXPECT_NEAR(x.min, -5, 1e-9);
  EXPECT_NEAR(x.max, 15, 1e-9);
  EXPECT_EQ(y, (Range{0, 10}));
}

TEST(PlotNavigation, PanZoomBoxAndLocks) {
  // X has 0.1 units per pixel, Y 0.2; the expected shifts below follow from these.
  const AxisTransform x = AxisTransform::horizontal({0, 100}, 0, 1000, false);
  const AxisTransform xInv = AxisTransform::horizontal({0, 100}, 0, 1000, true);
  const AxisTransform y = AxisTransform::vertical({0, 100}, 0, 500, false);
  // Dragging the content right by 100 pixels shows data 10 units further left.
  EXPECT_EQ(pannedRange(x, 100, {}), (Range{-10, 90}));
  EXPECT_EQ(pannedRange(xInv, 100, {}), (Range{10, 110}));
  EXPECT_EQ(pannedRange(y, 50, {}), (Range{10, 110})); // dragging down shows higher values
  // A lock on either end stops the whole pan, since moving the free end alone would turn it into a
  // zoom.
  EXPECT_EQ(pannedRange(x, 100, {true, false}), (Range{0, 100}));
  EXPECT_EQ(pannedRange(x, 100, {false, true}), (Range{0, 100}));

  // A free end moves to anchor + (end - anchor) * factor. For anchor 20 and factor 0.5 that is 20
  // - 10 = 10 and 20 + 40 = 60. A locked end keeps its value while the other one still moves.
  const struct {
    Range range;
    double anchor, factor;
    AxisLocks locks;
    Range expected;
  } zooms[] = {
      {{0, 100}, 50, 0.5, {}, {25, 75}},
      {{0, 100}, 20, 0.5, {}, {10, 60}},  // the value under the mouse stays
      {{0, 100}, 20, 2.0, {}, {-20, 180}},
      {{0, 100}, 20, 0.5, {true, false}, {0, 60}},
      {{0, 100}, 20, 0.5, {false, true}, {10, 100}},
      {{0, 100}, 20, 0.5, {true, true}, {0, 100}},
  };
  for (const auto& z : zooms) {
    const Range r = zoomedRange(z.range, z.anchor, z.factor, z.locks);
    EXPECT_NEAR(r.min, z.expected.min, 1e-9);
    EXPECT_NEAR(r.max, z.expected.max, 1e-9);
  }
  EXPECT_LT(wheelZoomFactor(1), 1.0);
  EXPECT_GT(wheelZoomFactor(-1), 1.0);
  // One step in and one step out must cancel, or the view would creep with repeated turns.
  EXPECT_NEAR(wheelZoomFactor(1) * wheelZoomFactor(-1), 1.0, 1e-12);

  // The corners come in the order of the drag, here right to left, and the range comes out
  // ascending. The last argument is the least width in pixels: 200 passes, the 2 pixels further
  // down do not.
  const auto box = boxRange(x, 300, 100, 4);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (Range{10, 30}));
  EXPECT_FALSE(boxRange(x, 300, 302, 4)); // a flat box leaves this axis alone
  const auto boxY = boxRange(y, 100, 300, 4);
  ASSERT_TRUE(boxY);
  // Pixel 300 lies lower on the screen and gives the minimum, 100 - 300 * 0.2 = 40; pixel 100
  // gives 80.
  EXPECT_NEAR(boxY->min, 40, 1e-9);
  EXPECT_NEAR(boxY->max, 80, 1e-9);

  // Arguments are the current range, the wanted one and the locks. A locked end is taken from the
  // current range, and the current range stays whole if the mix would be reversed.
  EXPECT_EQ(lockedRange({0, 100}, {10, 30}, {}), (Range{10, 30}));
  EXPECT_EQ(lockedRange({0, 100}, {10, 30}, {true, false}), (Range{0, 30}));
  EXPECT_EQ(lockedRange({0, 100}, {110, 130}, {false, true}), (Range{0, 100})); // would be reversed
  // The second argument is the fallback for limits that cannot be shown, NaN or no width. Reversed
  // limits are swapped instead.
  EXPECT_EQ(constrainRange({kNaN, 1}, {0, 1}), (Range{0, 1}));
  EXPECT_EQ(constrainRange({5, 2}, {0, 1}), (Range{2, 5}));
  EXPECT_EQ(constrainRange({1e12, 1e12}, {0, 1}), (Range{0, 1}));
}

// The points of run r of a line.
std::vector<Vec2> run(const PixelRuns& runs, std::size_t r) {
  // runEnds holds one past the last point of each run, so a run starts where the one before it
  // ended.
  const std::size_t begin = r == 0 ? 0 : runs.runEnds[r - 1];
  return {runs.points.begin() + long(begin), runs.points.begin() + long(runs.runEnds[r])};
}

// The NaNs at 2 and 5 leave runs of 2, 2 and 1 points. Missing points are not stored, hence the
// ends 2, 4 and 5, and run 1 starts with the sample at x = 3.
TEST(PlotDecimation, NaNBreaksLinesAndBands) {
  const std::vector<double> xs{0, 1, 2, 3, 4, 5, 6};
  const std::vector<double> ys{1, 2, kNaN, 3, 4, kNaN, 5};
  const AxisTransform x = AxisTransform::horizontal({0, 6}, 0, 600, false);
  const AxisTransform y = AxisTransform::vertical({0, 10}, 0, 100, false);
  PixelRuns line;
  buildLine(xs.data(), ys.data(), xs.size(), x, y, line, nullptr);
  ASSERT_EQ(line.runEnds, (std::vector<std::uint32_t>{2, 4, 5}));
  EXPECT_FLOAT_EQ(run(line, 1)[0].x, 300);
  EXPECT_FLOAT_EQ(run(line, 1)[0].y, 70);

  // A gap in either edge breaks the band: lo at index 3 and hi at index 6 leave runs of three and
  // two points.
  const std::vector<double> lo{1, 1, 1, kNaN, 1, 1, 1};
  const std::vector<double> hi{2, 2, 2, 2, 2, 2, kNaN};
  BandRuns band;
  buildBand(xs.data(), lo.data(), hi.data(), xs.size(), x, y, band, nullptr);
  EXPECT_EQ(band.runEnds, (std::vector<std::uint32_t>{3, 5}));
}

TEST(PlotDecimation, CullsToTheRangeAndKeepsColumnExtremes) {
  // 1,000,000 points over [0, 1000), a spike at x = 500.25, a gap at 700.
  const std::size_t n = 1000000;
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = double(i) / 1000.0;
    ys[i] = std::sin(xs[i]);
  }
  ys[500250] = 50.0;
  ys[700000] = kNaN;
  const AxisTransform y = AxisTransform::vertical({-100, 100}, 0, 200, false);
  PixelRuns line;
  Extents visible;

  // All of it on 1000 pixels: a few points per column, one extra run for the gap.
  buildLine(xs.data(), ys.data(), n, AxisTransform::horizontal({0, 1000}, 0, 1000, false), y, line, &visible);
  // There are 1000 samples per pixel column, so the cap of 6 points per column shows that they
  // were reduced.
  EXPECT_LE(line.points.size(), 6u * 1000);
  EXPECT_EQ(line.runEnds.size(), 2u);
  EXPECT_DOUBLE_EQ(visible.max, 50.0);
  EXPECT_NEAR(visible.min, -1.0, 1e-6);
  bool spike = false;
  // The extents could know the spike while the drawn line lost it, so it is looked for among the
  // points as well.
  for (const Vec2& p : line.points)
    spike = spike || std::fabs(p.y - y.toPixel(50.0)) < 1e-3;
  EXPECT_TRUE(spike);

  // A window of 10 units: only its 10,000 points (and one each side) are visited.
  line.clear();
  visible = {};
  buildLine(xs.data(), ys.data(), n, AxisTransform::horizontal({100, 110}, 0, 1000, false), y, line, &visible);
  EXPECT_LE(line.points.size(), 6u * 1000);
  // One point beyond each edge has to stay, or the line would stop short of the plot's border.
  EXPECT_LT(line.points.front().x, 0.0f);
  EXPECT_GT(line.points.back().x, 1000.0f);
  // The window holds a full wave of the sine but not the spike at 500.25, so its maximum is 1.
  EXPECT_NEAR(visible.max, 1.0, 1e-3);
  EXPECT_LT(visible.max, 50.0);

  // Few points: drawn as they are.
  line.clear();
  buildLine(xs.data(), ys.data(), 5, AxisTransform::horizontal({0, 1}, 0, 1000, false), y, line, nullptr);
  EXPECT_EQ(line.points.size(), 5u);
}

// Cutting out a stretch of indices needs ascending x. Without it every point is kept, here 4
// points on 3 pixels.
TEST(PlotDecimation, UnorderedSeriesAreDrawnPointByPoint) {
  const std::vector<double> xs{3, 1, 2, 0};
  const std::vector<double> ys{0, 1, 2, 3};
  EXPECT_FALSE(looksAscending(xs.data(), xs.size()));
  EXPECT_TRUE(looksAscending(ys.data(), ys.size()));
  PixelRuns line;
  buildLine(xs.data(), ys.data(), xs.size(), AxisTransform::horizontal({0, 3}, 0, 3, false),
            AxisTransform::vertical({0, 3}, 0, 3, false), line, nullptr);
  EXPECT_EQ(line.points.size(), 4u);
}

TEST(PlotLegend, LocationNamesAndLabels) {
  const struct {
    const char* name;
    Location location;
  } names[] = {{"N", Location_North},      {"S", Location_South},      {"W", Location_West},
               {"E", Location_East},       {"NW", Location_NorthWest}, {"NE", Location_NorthEast},
               {"SW", Location_SouthWest}, {"SE", Location_SouthEast}, {"C", Location_Center}};
  for (const auto& n : names) {
    EXPECT_EQ(locationFromName(n.name), n.location) << n.name;
    EXPECT_STREQ(locationName(n.location), n.name);
  }
  // Names are matched as written and anything unknown falls back to North, as do location values
  // that are not one of the nine.
  EXPECT_EQ(locationFromName("north"), Location_North);
  EXPECT_EQ(locationFromName(""), Location_North);
  EXPECT_STREQ(locationName(Location_North | Location_South), "N");
  EXPECT_STREQ(locationName(99), "N");

  // The text from "##" on tells items apart and is not shown, so a label may come out empty.
  EXPECT_EQ(labelText("speed##engine:speed"), "speed");
  EXPECT_EQ(labelText("##cursor0"), "");
  EXPECT_EQ(labelText("plain"), "plain");

  const LegendLayout across = layoutLegend({30, 40}, 10, true);
  ASSERT_EQ(across.entries.size(), 2u);
  EXPECT_FLOAT_EQ(across.entries[1].y0, across.entries[0].y0);
  EXPECT_GT(across.entries[1].x0, across.entries[0].x1);
  const LegendLayout down = layoutLegend({30, 40}, 10, false);
  EXPECT_GT(down.entries[1].y0, down.entries[0].y1);
  // The corner position is 100 - 20 - 5 = 75 across and the padding of 5 down. The centre below
  // uses no padding: (100 - 20) / 2 = 40 and (100 - 10) / 2 = 45.
  const Vec2 ne = placeLegend({0, 0, 100, 100}, {20, 10}, Location_NorthEast, 5);
  EXPECT_FLOAT_EQ(ne.x, 75);
  EXPECT_FLOAT_EQ(ne.y, 5);
  const Vec2 c = placeLegend({0, 0, 100, 100}, {20, 10}, Location_Center, 5);
  EXPECT_FLOAT_EQ(c.x, 40);
  EXPECT_FLOAT_EQ(c.y, 45);
}

// Ten colours repeat, also for negative indices: -1 must give colour 9, where a bare % in C++
// would yield -1.
TEST(PlotColormap, DeepRepeats) {
  EXPECT_FLOAT_EQ(deepColor(0).r, 0.298f);
  EXPECT_FLOAT_EQ(deepColor(0).g, 0.447f);
  EXPECT_FLOAT_EQ(deepColor(0).b, 0.690f);
  EXPECT_FLOAT_EQ(deepColor(10).r, deepColor(0).r);
  EXPECT_FLOAT_EQ(deepColor(13).g, deepColor(3).g);
  EXPECT_FLOAT_EQ(deepColor(-1).b, deepColor(9).b);
}

} // namespace
} // namespace q7::plot
