/*
 * Turns the scope's settings and samples into what the plot draws, with functions that keep no
 * state between calls. Both buildAxisTable and stackLimits find a signal's axis through
 * signalAxis, so they agree on it, and stackLimits takes the finished table. Breaks in the data
 * travel as NaN points: seriesFromBuckets inserts them, stepForm and stackLimits look for them in
 * minima. The remaining functions choose axes and a reference signal, and translate settings into
 * plot flags and back.
 */
#include "workbench/displays/ScopeMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "workbench/displays/CursorMath.h"

namespace q7::gui {

// The result is used as an index into arrays of kScopeAxes entries, so a stored number outside
// them is clamped: 12 becomes 9, -1 becomes 0.
int signalAxis(const std::map<std::string, std::int32_t>& axes, const std::string& name) {
  auto found = axes.find(name);
  if (found == axes.end()) return 0;
  return std::clamp(found->second, 0, kScopeAxes - 1);
}

AxisTable buildAxisTable(const std::vector<std::string>& signals, const std::map<std::string, std::int32_t>& axes,
                         const std::vector<std::string>& units) {
  AxisTable table;
  // A plain zero would name the first signal, so unused axes are marked with -1 before the loop.
  table.firstSignal.fill(-1);
  table.used[0] = true;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const int k = signalAxis(axes, signals[i]);
    table.used[k] = true;
    if (table.firstSignal[k] < 0) table.firstSignal[k] = static_cast<int>(i);
    // A list of units shorter than the signals counts as empty units. The reference keeps the
    // temporary string alive for the rest of the pass.
    const std::string& unit = i < units.size() ? units[i] : std::string();
    std::string& label = table.labels[k];
    // "V" is not added to a label that already holds "mV".
    if (unit.empty() || unit == "-" || label.find(unit) != std::string::npos) continue;
    if (!label.empty()) label += ", ";
    label += unit;
  }
  return table;
}

// Works backwards from the height: for each axis it finds the limits at which the data's lowest
// and highest values land on the edges of its band. Only axes with a first signal share the
// height.
std::array<std::optional<plot::Range>, kScopeAxes> stackLimits(const AxisTable& table,
                                                               const std::map<std::string, std::int32_t>& axes,
                                                               const std::map<std::string, PlotSeries>& series) {
  std::array<std::optional<plot::Range>, kScopeAxes> limits;
  std::vector<int> stacked;
  for (int k = 0; k < kScopeAxes; ++k)
    if (table.firstSignal[k] >= 0) stacked.push_back(k);
  if (stacked.empty()) return limits;
  const double band = 1.0 / static_cast<double>(stacked.size());
  // 8 % of the band stay free at its top and at its bottom, so neighbouring curves do not touch.
  const double margin = 0.08 * band;
  for (std::size_t j = 1; j <= stacked.size(); ++j) {
    const int k = stacked[j - 1];
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& [name, points] : series) {
      if (signalAxis(axes, name) != k) continue;
      for (std::size_t n = 0; n < points.minima.size(); ++n) {
        // A gap point holds NaN in minima and maxima alike, so testing one is enough.
        if (std::isnan(points.minima[n])) continue;
        lo = std::min(lo, points.minima[n]);
        hi = std::max(hi, points.maxima[n]);
      }
    }
    // No value was found on this axis. It gets no limits, but its band stays reserved, since the
    // height was already divided.
    if (lo > hi) continue;
    double range = hi - lo;
    // A constant signal has no range to scale by, so it is widened around its value: 20 gives a
    // pad of 1 and the range 19 to 21, which puts the line in the middle of the band.
    if (range <= 0) {
      const double pad = std::max(0.5, 0.05 * std::fabs(lo));
      lo -= pad;
      range = 2 * pad;
    }
    const double bottom = 1 - static_cast<double>(j) * band + margin;
    const double top = 1 - static_cast<double>(j - 1) * band - margin;
    // Scale is the value range of the whole height. For the first of two axes with data from 0 to
    // 10, bottom is 0.54 and top 0.96, so scale is 10 / 0.42 = 23.8 and the limits are about -12.9
    // and 10.9.
    const double scale = range / (top - bottom);
    limits[k] = plot::Range{lo - bottom * scale, lo - bottom * scale + scale};
  }
  return limits;
}

PlotSeries seriesFromBuckets(const std::vector<storage::EnvelopeBucket>& buckets, std::int64_t startHostNs,
                             std::int64_t cycleNs, std::int64_t uncycledGapNs,
                             const std::vector<storage::DataGap>& gaps) {
  PlotSeries series;
  const double threshold = holdSeconds(cycleNs, uncycledGapNs);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double previousLast = -std::numeric_limits<double>::infinity();
  std::int64_t previousLastNs = std::numeric_limits<std::int64_t>::min();
  // A recorded stretch that lies between two buckets' samples.
  const auto recordedGapBetween = [&gaps](std::int64_t fromNs, std::int64_t toNs) {
    return std::any_of(gaps.begin(), gaps.end(), [&](const storage::DataGap& gap) {
      // The stretch has to lie wholly between the two samples, ends included: 100 to 200 counts
      // between samples at 100 and 200, but not between 100 and 180.
      return gap.startNs >= fromNs && gap.endNs <= toNs;
    });
  };
  for (const storage::EnvelopeBucket& bucket : buckets) {
    if (bucket.count == 0) continue;
    const double first = recordingSeconds(startHostNs, bucket.firstNs);
    const double last = recordingSeconds(startHostNs, bucket.lastNs);
    // Before the first bucket the distance is infinite; the test for an empty series keeps a gap
    // point from standing in front of all data.
    if ((first - previousLast > threshold || recordedGapBetween(previousLastNs, bucket.firstNs)) &&
        !series.times.empty()) {
      // The gap point takes the time of the next bucket's first sample, which is not after that
      // bucket's middle, so the times stay in order.
      series.times.push_back(first);
      series.minima.push_back(nan);
      series.maxima.push_back(nan);
    }
    series.times.push_back((first + last) / 2);
    series.minima.push_back(bucket.min);
    series.maxima.push_back(bucket.max);
    // Gaps are measured from the last sample, not from the point drawn: a bucket with samples from
    // 1.0 to 1.4 s is drawn at 1.2 s, but the distance to the next one counts from 1.4 s.
    previousLast = last;
    previousLastNs = bucket.lastNs;
  }
  return series;
}

// A stretch that lists no groups concerns all of them.
std::vector<storage::DataGap> groupGaps(const storage::RecordingInfo& info, std::uint16_t group) {
  std::vector<storage::DataGap> kept;
  for (const storage::DataGap& gap : info.gaps)
    if (gap.groups.empty() || std::find(gap.groups.begin(), gap.groups.end(), group) != gap.groups.end())
      kept.push_back(gap);
  return kept;
}

// Unlike the test in seriesFromBuckets only the start of the stretch counts, so one still lasting
// at tNs is found: with a sample at 100 and a stretch from 150 to 900, tNs 500 gives true and tNs
// 150 false.
bool gapBetween(const storage::RecordingInfo& info, std::uint16_t group, std::int64_t sampleNs, std::int64_t tNs) {
  return std::any_of(info.gaps.begin(), info.gaps.end(), [&](const storage::DataGap& gap) {
    const bool ofGroup =
        gap.groups.empty() || std::find(gap.groups.begin(), gap.groups.end(), group) != gap.groups.end();
    return ofGroup && gap.startNs >= sampleNs && gap.startNs < tNs;
  });
}

// The points (0, 5) and (1, 7) become (0, 5), (1, 5), (1, 7). Minimum and maximum are both held,
// so an envelope keeps its height up to the step.
PlotSeries stepForm(const PlotSeries& series) {
  PlotSeries steps;
  if (series.times.empty()) return steps;
  auto append = [&](double t, double lo, double hi) {
    steps.times.push_back(t);
    steps.minima.push_back(lo);
    steps.maxima.push_back(hi);
  };
  append(series.times[0], series.minima[0], series.maxima[0]);
  for (std::size_t n = 1; n < series.times.size(); ++n) {
    // Next to a NaN point nothing is held, otherwise the line would run on into the gap.
    if (!std::isnan(series.minima[n - 1]) && !std::isnan(series.minima[n]))
      append(series.times[n], series.minima[n - 1], series.maxima[n - 1]);
    append(series.times[n], series.minima[n], series.maxima[n]);
  }
  return steps;
}

// Units V, A, V give the axes 0, 1, 0. Signals without a unit share the empty one as a unit of its
// own, and from the tenth distinct unit on all land on axis 9. Entries of signals not in the list
// are left alone.
void assignAxesByUnit(const std::vector<std::string>& signals, const std::vector<std::string>& units,
                      std::map<std::string, std::int32_t>& axes) {
  std::vector<std::string> distinct;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const std::string& unit = i < units.size() ? units[i] : std::string();
    auto found = std::find(distinct.begin(), distinct.end(), unit);
    // insert returns the position of the new unit, which stays usable even if the vector had to
    // move its elements.
    if (found == distinct.end()) found = distinct.insert(distinct.end(), unit);
    axes[signals[i]] = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(found - distinct.begin(), kScopeAxes - 1));
  }
}

// With twelve signals the last three share axis 9.
void assignAxesOneEach(const std::vector<std::string>& signals, std::map<std::string, std::int32_t>& axes) {
  for (std::size_t i = 0; i < signals.size(); ++i)
    axes[signals[i]] = static_cast<std::int32_t>(std::min<std::size_t>(i, kScopeAxes - 1));
}

std::optional<std::size_t> referenceSignal(const std::vector<std::optional<std::int64_t>>& cycles) {
  constexpr std::int64_t kNoCycle = std::numeric_limits<std::int64_t>::max() - 1;
  std::optional<std::size_t> best;
  std::int64_t bestCycle = 0;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    if (!cycles[i]) continue;
    // A group without a cycle still beats having no reference at all, but loses to any real cycle.
    const std::int64_t cycle = *cycles[i] > 0 ? *cycles[i] : kNoCycle;
    // The strict comparison keeps the earlier signal on a tie: none, 0, 20, 10, 10 gives index 3.
    if (!best || cycle < bestCycle) {
      best = i;
      bestCycle = cycle;
    }
  }
  return best;
}

// The settings say what is shown, while several plot flags say what is hidden, so label, grid
// lines and ticks are set when their setting is off. readAxisFlags has to mirror each line, or a
// setting would change on its way there and back.
plot::AxisFlags axisFlags(const AxisSettings& axis) {
  plot::AxisFlags flags = plot::AxisFlags_None;
  if (axis.autoFit) flags |= plot::AxisFlags_AutoFit;
  if (axis.invert) flags |= plot::AxisFlags_Invert;
  if (axis.opposite) flags |= plot::AxisFlags_Opposite;
  if (axis.lockMin) flags |= plot::AxisFlags_LockMin;
  if (axis.lockMax) flags |= plot::AxisFlags_LockMax;
  if (!axis.label) flags |= plot::AxisFlags_NoLabel;
  if (!axis.gridLines) flags |= plot::AxisFlags_NoGridLines;
  if (!axis.tickMarks) flags |= plot::AxisFlags_NoTickMarks;
  if (!axis.tickLabels) flags |= plot::AxisFlags_NoTickLabels;
  return flags;
}

// Overwrites all nine settings; flags without a setting here are dropped.
void readAxisFlags(plot::AxisFlags flags, AxisSettings& axis) {
  axis.autoFit = (flags & plot::AxisFlags_AutoFit) != 0;
  axis.invert = (flags & plot::AxisFlags_Invert) != 0;
  axis.opposite = (flags & plot::AxisFlags_Opposite) != 0;
  axis.lockMin = (flags & plot::AxisFlags_LockMin) != 0;
  axis.lockMax = (flags & plot::AxisFlags_LockMax) != 0;
  axis.label = (flags & plot::AxisFlags_NoLabel) == 0;
  axis.gridLines = (flags & plot::AxisFlags_NoGridLines) == 0;
  axis.tickMarks = (flags & plot::AxisFlags_NoTickMarks) == 0;
  axis.tickLabels = (flags & plot::AxisFlags_NoTickLabels) == 0;
}

plot::PlotFlags plotFlags(const AxesSettings& view) {
  // The title is always off and has no setting, so readPlotFlags does not look at it.
  plot::PlotFlags flags = plot::PlotFlags_NoTitle;
  if (!view.legend.show) flags |= plot::PlotFlags_NoLegend;
  if (!view.mousePosition) flags |= plot::PlotFlags_NoMouseText;
  if (!view.boxSelect) flags |= plot::PlotFlags_NoBoxSelect;
  if (view.equal) flags |= plot::PlotFlags_Equal;
  if (view.crosshairs) flags |= plot::PlotFlags_Crosshairs;
  return flags;
}

void readPlotFlags(plot::PlotFlags flags, AxesSettings& view) {
  view.legend.show = (flags & plot::PlotFlags_NoLegend) == 0;
  view.mousePosition = (flags & plot::PlotFlags_NoMouseText) == 0;
  view.boxSelect = (flags & plot::PlotFlags_NoBoxSelect) == 0;
  view.equal = (flags & plot::PlotFlags_Equal) != 0;
  view.crosshairs = (flags & plot::PlotFlags_Crosshairs) != 0;
}

// Whether the legend is shown at all is decided in plotFlags, not here.
plot::LegendFlags legendFlags(const AxesSettings::Legend& legend) {
  plot::LegendFlags flags = plot::LegendFlags_None;
  if (legend.outside) flags |= plot::LegendFlags_Outside;
  if (legend.horizontal) flags |= plot::LegendFlags_Horizontal;
  return flags;
}

void readLegendFlags(plot::LegendFlags flags, AxesSettings::Legend& legend) {
  legend.outside = (flags & plot::LegendFlags_Outside) != 0;
  legend.horizontal = (flags & plot::LegendFlags_Horizontal) != 0;
}

namespace {

struct NamedLocation {
  const char* text;
  plot::Location location;
};
// Serves both directions, so a text and its location are paired in one place only.
constexpr NamedLocation kLocations[] = {
    {"N", plot::Location_North},       {"S", plot::Location_South},         {"W", plot::Location_West},
    {"E", plot::Location_East},        {"NW", plot::Location_NorthWest},    {"NE", plot::Location_NorthEast},
    {"SW", plot::Location_SouthWest},  {"SE", plot::Location_SouthEast},    {"C", plot::Location_Center},
};

} // namespace

// The text has to match exactly, including case: "NE" is found, "ne" falls back to north.
plot::Location legendLocation(const std::string& text) {
  for (const NamedLocation& named : kLocations)
    if (text == named.text) return named.location;
  return plot::Location_North;
}

std::string locationText(plot::Location location) {
  for (const NamedLocation& named : kLocations)
    if (location == named.location) return named.text;
  return "N";
}

} // namespace q7::gui
