// The scope's decisions without a window: axes, labels, stacking, series
// from envelope buckets, steps, axis assignment, the cursor's reference.
#include <cmath>

#include <gtest/gtest.h>

#include "workbench/displays/ScopeMath.h"

namespace q7::gui {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ScopeAxisTable, UsedAxesFirstSignalsAndUnitLabels) {
  struct Case {
    std::vector<std::string> signals;
    std::map<std::string, std::int32_t> axes;
    std::vector<std::string> units;
    std::vector<std::string> labels; // Y1, Y2, Y3
  };
  const Case cases[] = {
      {{}, {}, {}, {"", "", ""}},
      {{"a", "b"}, {}, {"mV", "V"}, {"mV", "", ""}},       // "V" is inside "mV"
      {{"a", "b"}, {}, {"V", "mV"}, {"V, mV", "", ""}},
      {{"a", "b", "c"}, {{"b", 2}, {"c", 2}}, {"rpm", "", "-"}, {"rpm", "", ""}}, // no unit, "-"
      {{"a", "b", "c"}, {{"b", 1}, {"c", 1}}, {"V", "A", "A"}, {"V", "A", ""}},
  };
  for (const Case& c : cases) {
    const AxisTable table = buildAxisTable(c.signals, c.axes, c.units);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(table.labels[k], c.labels[k]) << "axis " << k;
    EXPECT_TRUE(table.used[0]);
  }
  const AxisTable table = buildAxisTable({"a", "b", "c"}, {{"a", 2}, {"b", 42}, {"c", -3}}, {"", "", ""});
  EXPECT_EQ(table.firstSignal[0], 2); // clamped up to Y1
  EXPECT_EQ(table.firstSignal[2], 0);
  EXPECT_EQ(table.firstSignal[9], 1); // clamped down to Y10
  EXPECT_EQ(table.firstSignal[1], -1);
  EXPECT_FALSE(table.used[1]);
  EXPECT_TRUE(table.used[9]);
}

PlotSeries points(std::vector<double> minima, std::vector<double> maxima) {
  PlotSeries series;
  for (std::size_t i = 0; i < minima.size(); ++i) series.times.push_back(static_cast<double>(i));
  series.minima = std::move(minima);
  series.maxima = std::move(maxima);
  return series;
}

// Where the data range [lo, hi] falls within the axis limits, as fractions of the height.
std::pair<double, double> band(const plot::Range& limits, double lo, double hi) {
  return {(lo - limits.min) / limits.size(), (hi - limits.min) / limits.size()};
}

TEST(ScopeStackLimits, EachAxisFillsItsBandWithTheFirstOnTop) {
  const std::vector<std::string> signals = {"a", "b"};
  const std::map<std::string, std::int32_t> axes = {{"b", 1}};
  const AxisTable table = buildAxisTable(signals, axes, {"", ""});
  const std::map<std::string, PlotSeries> series = {{"a", points({0, kNan, 2}, {1, kNan, 10})},
                                                         {"b", points({-5}, {5})}};
  const auto limits = stackLimits(table, axes, series);
  ASSERT_TRUE(limits[0] && limits[1]);
  EXPECT_FALSE(limits[2]);
  const auto [aLow, aHigh] = band(*limits[0], 0, 10);
  EXPECT_NEAR(aLow, 0.54, 1e-9);
  EXPECT_NEAR(aHigh, 0.96, 1e-9);
  const auto [bLow, bHigh] = band(*limits[1], -5, 5);
  EXPECT_NEAR(bLow, 0.04, 1e-9);
  EXPECT_NEAR(bHigh, 0.46, 1e-9);
}

TEST(ScopeStackLimits, ConstantValuesArePaddedAndAxesWithoutDataSkipped) {
  struct Case {
    double value;
    double lo;
    double hi;
  };
  for (const Case& c : {Case{100, 95, 105}, Case{0, -0.5, 0.5}, Case{-4, -4.5, -3.5}}) {
    const AxisTable table = buildAxisTable({"a"}, {}, {""});
    const auto limits = stackLimits(table, {}, {{"a", points({c.value, c.value}, {c.value, c.value})}});
    ASSERT_TRUE(limits[0]);
    // One axis: its band is 0.08 to 0.92 of the height.
    const auto [low, high] = band(*limits[0], c.lo, c.hi);
    EXPECT_NEAR(low, 0.08, 1e-9) << c.value;
    EXPECT_NEAR(high, 0.92, 1e-9) << c.value;
  }
  const AxisTable table = buildAxisTable({"a", "b"}, {{"b", 3}}, {"", ""});
  const auto limits = stackLimits(table, {{"b", 3}}, {{"a", points({kNan}, {kNan})}, {"b", points({1}, {2})}});
  EXPECT_FALSE(limits[0]); // only gap points
  ASSERT_TRUE(limits[3]);
  const auto [low, high] = band(*limits[3], 1, 2); // the second of two bands
  EXPECT_NEAR(low, 0.04, 1e-9);
  EXPECT_NEAR(high, 0.46, 1e-9);
}

storage::EnvelopeBucket bucket(double first, double last, double min, double max, std::uint64_t count = 2) {
  constexpr std::int64_t start = 5'000'000'000;
  storage::EnvelopeBucket made;
  made.firstNs = start + static_cast<std::int64_t>(std::llround(first * 1e9));
  made.lastNs = start + static_cast<std::int64_t>(std::llround(last * 1e9));
  made.min = min;
  made.max = max;
  made.count = count;
  return made;
}

TEST(ScopeSeries, BucketsBecomePointsWithGapsAfterPauses) {
  const std::vector<storage::EnvelopeBucket> buckets = {
      bucket(0.00, 0.02, 1, 3), {}, bucket(0.03, 0.05, 2, 4), // an empty bucket adds nothing
      bucket(0.09, 0.10, 5, 5),                               // 40 ms after 0.05: a gap at 10 ms cycles
      bucket(0.12, 0.14, 6, 7, 3)};
  const PlotSeries cycled = seriesFromBuckets(buckets, 5'000'000'000, 10'000'000);
  const std::vector<double> times = {0.01, 0.04, 0.09, 0.095, 0.13};
  ASSERT_EQ(cycled.times.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(cycled.times[i], times[i], 1e-9) << i;
  EXPECT_EQ(cycled.minima[1], 2);
  EXPECT_EQ(cycled.maxima[1], 4);
  EXPECT_TRUE(std::isnan(cycled.minima[2]) && std::isnan(cycled.maxima[2]));
  EXPECT_EQ(cycled.minima[3], 5);
  EXPECT_EQ(cycled.maxima[4], 7);

  // Without a cycle every pause is bridged; a first bucket never starts with a gap.
  EXPECT_EQ(seriesFromBuckets(buckets, 5'000'000'000, 0).times.size(), 4u);
  // A bus message without a cycle breaks where its bus counts as silent.
  EXPECT_EQ(seriesFromBuckets(buckets, 5'000'000'000, 0, 30'000'000).times.size(), 5u);
  EXPECT_EQ(seriesFromBuckets(buckets, 5'000'000'000, 0, 50'000'000).times.size(), 4u);
  EXPECT_EQ(seriesFromBuckets(buckets, 5'000'000'000, 10'000'000, 50'000'000).times.size(), 5u) << "the cycle decides";
  EXPECT_EQ(seriesFromBuckets({bucket(1, 1, 0, 0)}, 5'000'000'000, 1).times.size(), 1u);
  EXPECT_TRUE(seriesFromBuckets({{}, {}}, 5'000'000'000, 1).times.empty());
}

// A stretch the recording names as without data breaks the line even where
// the pause alone would not: no cycle, or records dropped between two close ones.
TEST(ScopeSeries, RecordedGapsBreakTheLine) {
  const std::vector<storage::EnvelopeBucket> buckets = {bucket(0.00, 0.02, 1, 3), bucket(0.03, 0.05, 2, 4),
                                                        bucket(0.06, 0.08, 5, 6)};
  storage::DataGap dropped;
  dropped.kind = storage::DataGap::Kind::dropped;
  dropped.startNs = 5'000'000'000 + 51'000'000;
  dropped.endNs = 5'000'000'000 + 59'000'000;
  const PlotSeries series = seriesFromBuckets(buckets, 5'000'000'000, 0, 0, {dropped});
  ASSERT_EQ(series.times.size(), 4u);
  EXPECT_TRUE(std::isnan(series.minima[2]));
  EXPECT_NEAR(series.times[2], 0.06, 1e-9);
  // One that buckets hold on both sides of it is too small to show at this width.
  dropped.startNs = 5'000'000'000 + 35'000'000;
  dropped.endNs = 5'000'000'000 + 36'000'000;
  EXPECT_EQ(seriesFromBuckets(buckets, 5'000'000'000, 0, 0, {dropped}).times.size(), 3u);

  storage::RecordingInfo info;
  storage::DataGap first, second;
  first.groups = {1};
  second.startNs = 7;
  info.gaps = {first, second};
  EXPECT_EQ(groupGaps(info, 0), std::vector<storage::DataGap>{second});
  EXPECT_EQ(groupGaps(info, 1).size(), 2u);
}

TEST(ScopeSeries, StepFormHoldsEachValueExceptAcrossGaps) {
  PlotSeries series;
  series.times = {0, 1, 2, 3, 4};
  series.minima = {1, 2, kNan, 3, 4};
  series.maxima = {10, 20, kNan, 30, 40};
  const PlotSeries steps = stepForm(series);
  const std::vector<double> times = {0, 1, 1, 2, 3, 4, 4};
  const std::vector<double> minima = {1, 1, 2, kNan, 3, 3, 4};
  const std::vector<double> maxima = {10, 10, 20, kNan, 30, 30, 40};
  ASSERT_EQ(steps.times, times);
  for (std::size_t i = 0; i < minima.size(); ++i) {
    if (std::isnan(minima[i])) {
      EXPECT_TRUE(std::isnan(steps.minima[i]) && std::isnan(steps.maxima[i])) << i;
      continue;
    }
    EXPECT_EQ(steps.minima[i], minima[i]) << i;
    EXPECT_EQ(steps.maxima[i], maxima[i]) << i;
  }
  EXPECT_TRUE(stepForm({}).times.empty());
}

TEST(ScopeAxesDialog, ByUnitAndOneAxisEachStopAtTheTenthAxis) {
  std::vector<std::string> signals;
  std::vector<std::string> units;
  for (int i = 0; i < 12; ++i) {
    signals.push_back("s" + std::to_string(i));
    units.push_back(i < 11 ? "u" + std::to_string(i) : "u0");
  }
  units[1] = ""; // an empty unit is a unit of its own
  std::map<std::string, std::int32_t> axes = {{"other", 4}};
  assignAxesByUnit(signals, units, axes);
  const std::int32_t byUnit[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(axes[signals[i]], byUnit[i]) << i;
  EXPECT_EQ(axes["other"], 4); // names that are not signals keep their entries

  assignAxesOneEach(signals, axes);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(axes[signals[i]], std::min(i, 9)) << i;
}

TEST(ScopeCursor, TheReferenceSignalHasTheShortestCycle) {
  using Cycles = std::vector<std::optional<std::int64_t>>;
  struct Case {
    Cycles cycles;
    std::optional<std::size_t> reference;
  };
  const Case cases[] = {
      {{10'000'000, 1'000'000}, 1},
      {{1'000'000, 1'000'000}, 0},                 // the earlier one on a tie
      {{0, 5'000'000'000}, 1},                     // no cycle counts as the longest
      {{std::nullopt, 0, -1}, 1},                  // not recorded: skipped
      {{std::nullopt, 20, std::nullopt, 10}, 3},
      {{std::nullopt}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(referenceSignal(c.cycles), c.reference);
}

TEST(ScopeView, FlagsAndLegendRoundTripThroughThePlot) {
  AxesSettings view;
  view.axes[3].autoFit = false;
  view.axes[3].invert = true;
  view.axes[3].lockMax = true;
  view.axes[3].tickLabels = false;
  view.legend.show = false;
  view.legend.horizontal = false;
  view.crosshairs = true;
  view.boxSelect = false;
  AxesSettings back;
  for (int a = 0; a < 11; ++a) readAxisFlags(axisFlags(view.axes[a]), back.axes[a]);
  readPlotFlags(plotFlags(view), back);
  readLegendFlags(legendFlags(view.legend), back.legend);
  EXPECT_EQ(back.axes, view.axes);
  EXPECT_EQ(back.legend, view.legend);
  EXPECT_EQ(back.crosshairs, view.crosshairs);
  EXPECT_EQ(back.boxSelect, view.boxSelect);
  EXPECT_NE(plotFlags(view) & plot::PlotFlags_NoTitle, 0);
  EXPECT_EQ(axisFlags(AxesSettings().axes[0]), plot::AxisFlags_None);

  for (const char* text : {"N", "S", "W", "E", "NW", "NE", "SW", "SE", "C"})
    EXPECT_EQ(locationText(legendLocation(text)), text);
  EXPECT_EQ(legendLocation("top"), plot::Location_North);
  EXPECT_EQ(locationText(plot::Location_North | plot::Location_South), "N");
}

} // namespace
} // namespace q7::gui
