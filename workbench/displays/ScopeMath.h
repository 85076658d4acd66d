#pragma once
// The scope's decisions that need no window: axes of signals, axis labels,
// the stacked limits, the series made of envelope buckets, the step form,
// the axis assignments of the axes dialog, the cursor's reference signal and
// the mapping of the saved view onto the plot's flags.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/Recording.h"
#include "workbench/displays/DisplayState.h"
#include "workbench/plot/PlotTypes.h"
#include "workbench/project/DisplaySettings.h"

namespace q7::gui {

constexpr int kScopeAxes = 10;

// The Y axis of a signal, 0..9; a signal without entry is on the first.
int signalAxis(const std::map<std::string, std::int32_t>& axes, const std::string& name);

// Which axes the signals use, the first signal on each (-1: none) and the
// unit label of each, units listed once per axis. Axis 0 always counts as used.
struct AxisTable {
  std::array<bool, kScopeAxes> used{};
  std::array<int, kScopeAxes> firstSignal{};
  std::array<std::string, kScopeAxes> labels;
};
// units: one per signal, in the order of `signals`.
AxisTable buildAxisTable(const std::vector<std::string>& signals, const std::map<std::string, std::int32_t>& axes,
                         const std::vector<std::string>& units);

// Limits of each axis with a first signal that lets its data fill a band of
// 1/n of the height, the first such axis on top; none for an axis without data.
std::array<std::optional<plot::Range>, kScopeAxes> stackLimits(const AxisTable& table,
                                                               const std::map<std::string, std::int32_t>& axes,
                                                               const std::map<std::string, PlotSeries>& series);

// One point per bucket with samples, at the middle of its first and last
// time stamp; a gap point (NaN) where the time from one bucket's last sample
// to the next one's first exceeds 2.5 cycles, or, for a cycle of 0 or less,
// uncycledGapNs (never when that is 0: an ECU's event without a cycle; a
// passive bus's message breaks where the bus counts as silent); and one
// where they hold one of `gaps`, the recording's stretches without data.
PlotSeries seriesFromBuckets(const std::vector<storage::EnvelopeBucket>& buckets, std::int64_t startHostNs,
                             std::int64_t cycleNs, std::int64_t uncycledGapNs = 0,
                             const std::vector<storage::DataGap>& gaps = {});

// The recording's stretches without data that concern the group.
std::vector<storage::DataGap> groupGaps(const storage::RecordingInfo& info, std::uint16_t group);
// Whether a stretch without data of the group begins at or after a sample's
// time and before tNs: from there on the sample is no longer current.
bool gapBetween(const storage::RecordingInfo& info, std::uint16_t group, std::int64_t sampleNs, std::int64_t tNs);

// The value held until the next point: a point at each new time with the
// previous values, except next to gaps.
PlotSeries stepForm(const PlotSeries& series);

// "By unit": the position of the signal's unit among the distinct units in
// order of first appearance; "One axis each": the signal's position. Both at
// most the tenth axis.
void assignAxesByUnit(const std::vector<std::string>& signals, const std::vector<std::string>& units,
                      std::map<std::string, std::int32_t>& axes);
void assignAxesOneEach(const std::vector<std::string>& signals, std::map<std::string, std::int32_t>& axes);

// The signal whose group has the shortest cycle (no cycle counts as the
// longest), the earlier one on a tie; none when no signal has a cycle entry.
// cycles: the group cycle per signal, none where the recording lacks it.
std::optional<std::size_t> referenceSignal(const std::vector<std::optional<std::int64_t>>& cycles);

// The view's settings as the plot's flags, and back.
plot::AxisFlags axisFlags(const AxisSettings& axis);
void readAxisFlags(plot::AxisFlags flags, AxisSettings& axis);
plot::PlotFlags plotFlags(const AxesSettings& view);
void readPlotFlags(plot::PlotFlags flags, AxesSettings& view);
plot::LegendFlags legendFlags(const AxesSettings::Legend& legend);
void readLegendFlags(plot::LegendFlags flags, AxesSettings::Legend& legend);
// "N" for any text that names no location, and for any location without a text.
plot::Location legendLocation(const std::string& text);
std::string locationText(plot::Location location);

} // namespace q7::gui
