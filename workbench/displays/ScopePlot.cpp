// The scope's plot: up to ten Y axes set up from the display's signals and
// saved view, the limits it asks for, the view read back so that it is saved,
// the envelope of each signal, the cursor and the drop targets.
#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/SteadyClock.h"
#include "storage/Recording.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/ScopeMath.h"
#include "workbench/displays/SignalDrop.h"
#include "workbench/plot/Plot.h"

namespace q7::gui {

namespace {

bool signalDragActive() {
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  return payload != nullptr && payload->DataFrameCount != -1 &&
         (payload->IsDataType(kSignalPayload) || payload->IsDataType(kSignalsPayload) ||
          payload->IsDataType(kRowsPayload));
}

void readAxisBack(const plot::AxisView& axis, AxisSettings& settings, bool withRange) {
  readAxisFlags(axis.flags, settings);
  if (!withRange) return;
  settings.min = axis.range.min;
  settings.max = axis.range.max;
}

// From the first record of the recording to its last, in seconds since its
// start; none before it holds a record.
std::optional<std::pair<double, double>> recordedSeconds(storage::Recording& recording) {
  std::optional<std::pair<double, double>> span;
  for (std::size_t g = 0; g < recording.info.groups.size(); ++g) {
    const auto range = recording.timeRange(static_cast<std::uint16_t>(g));
    if (!range) continue;
    const double first = recordingSeconds(recording.info.startHostNs, range->first);
    const double last = recordingSeconds(recording.info.startHostNs, range->second);
    span = span ? std::pair{std::min(span->first, first), std::max(span->second, last)} : std::pair{first, last};
  }
  return span;
}

} // namespace

void Displays::drawScopePlot(DisplayState& d, double tNow) {
  storage::Recording* recording = viewedRecording();
  AxesSettings& view = d.view;
  // A docked scope stands on the frame's clear colour, which is its window's
  // background (the dock layer draws none): the plot's default background,
  // that colour at half strength, would change no pixel, only fill them all
  // again.
  const bool onWindowColour = (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_NoBackground) != 0;
  if (onWindowColour) plot::PushStyleColor(plot::Col_PlotBg, ImVec4(0, 0, 0, 0));
  if (!plot::BeginPlot("##scope", ImVec2(-1, -1), plotFlags(view))) {
    if (onWindowColour) plot::PopStyleColor();
    return;
  }
  const bool dragging = signalDragActive();

  std::vector<std::string> units;
  units.reserve(d.signals.size());
  for (const std::string& name : d.signals) units.push_back(signalUnit(name));
  AxisTable table = buildAxisTable(d.signals, d.axes, units);
  const bool severalAxes = std::any_of(table.used.begin() + 1, table.used.end(), [](bool used) { return used; });

  plot::SetupAxis(plot::Axis_X1, "t [s]", axisFlags(view.axes[0]));
  auto setupY = [&](int k, const char* label) {
    plot::AxisFlags flags = axisFlags(view.axes[k + 1]);
    const bool hasSignal = table.firstSignal[k] >= 0;
    // Stacked axes take their limits from the stack, not from a fit.
    if (view.stacked && hasSignal) flags &= ~plot::AxisFlags_AutoFit;
    const bool colored = severalAxes && hasSignal;
    if (colored) plot::PushStyleColor(plot::Col_AxisText, plot::GetColormapColor(table.firstSignal[k]));
    plot::SetupAxis(plot::axisY(k), label, flags);
    if (colored) plot::PopStyleColor();
  };
  setupY(0, table.labels[0].empty() ? nullptr : table.labels[0].c_str());
  // While a signal is dragged, the first unused axis takes it onto an axis of its own.
  int freeAxis = -1;
  if (dragging)
    for (int k = 1; k < kScopeAxes && freeAxis < 0; ++k)
      if (!table.used[k]) freeAxis = k;
  for (int k = 1; k < kScopeAxes; ++k) {
    if (!table.used[k] && k != freeAxis) continue;
    const std::string label = table.labels[k].empty() ? "Y" + std::to_string(k + 1) : table.labels[k];
    setupY(k, label.c_str());
  }
  if (freeAxis >= 0) table.used[freeAxis] = true;
  plot::SetupLegend(legendLocation(view.legend.location), legendFlags(view.legend));

  setupScopeLimits(d, table, tNow);
  plot::SetupFinish();
  if (onWindowColour) plot::PopStyleColor();

  // What the user changed with the mouse and in the plot's menus is saved.
  const plot::PlotView* shown = plot::GetCurrentPlot();
  readAxisBack(shown->axes[plot::Axis_X1], view.axes[0], d.drewData);
  for (int k = 0; k < kScopeAxes; ++k) {
    if (!table.used[k]) continue;
    AxisSettings& axis = view.axes[k + 1];
    const bool storedAutoFit = axis.autoFit;
    readAxisBack(shown->axes[plot::axisY(k)], axis, d.drewData);
    if (view.stacked && table.firstSignal[k] >= 0) axis.autoFit = storedAutoFit;
  }
  readPlotFlags(shown->flags, view);
  readLegendFlags(shown->legendFlags, view.legend);
  view.legend.location = locationText(shown->legendLocation);

  if (recording) {
    fetchScopeSeries(d);
    drawScopeSeries(d);
    if (d.cursor) drawCursorLine(d);
  }

  plot::SetAxes(plot::Axis_X1, plot::Axis_Y1);
  if (plot::BeginDragDropTargetPlot()) {
    acceptScopeDrop(d, -1);
    plot::EndDragDropTarget();
  }
  for (int k = 0; k < kScopeAxes; ++k) {
    if (table.used[k] && plot::BeginDragDropTargetAxis(plot::axisY(k))) {
      acceptScopeDrop(d, k);
      plot::EndDragDropTarget();
    }
  }

  // Panning or zooming the live plot stops following it.
  if (recordingGrows() && d.follow && plot::IsPlotHovered() &&
      (ImGui::IsMouseDragging(ImGuiMouseButton_Left) || ImGui::GetIO().MouseWheel != 0.0f))
    d.follow = false;
  plot::EndPlot();
}

void Displays::setupScopeLimits(DisplayState& d, const AxisTable& table, double tNow) {
  storage::Recording* recording = viewedRecording();
  AxesSettings& view = d.view;
  if (d.restoreLimits) {
    d.restoreLimits = false;
    for (int k = 0; k < kScopeAxes; ++k) {
      const AxisSettings& axis = view.axes[k + 1];
      if (table.used[k] && !axis.autoFit && axis.min && axis.max && *axis.min < *axis.max)
        plot::SetupAxisLimits(plot::axisY(k), *axis.min, *axis.max, plot::Cond_Always);
    }
    // A saved view that holds none of the recording would show nothing:
    // the recording is fitted instead.
    const AxisSettings& x = view.axes[0];
    const std::optional<std::pair<double, double>> recorded = recording ? recordedSeconds(*recording) : std::nullopt;
    if (recording && !isMeasuring() && x.min && x.max && *x.min < *x.max && !d.pendingRangeSet &&
        (!recorded || (*x.min <= recorded->second && *x.max >= recorded->first))) {
      d.pendingFrom = *x.min;
      d.pendingTo = *x.max;
      d.pendingRangeSet = true;
    }
  }
  if (view.stacked) {
    const auto limits = stackLimits(table, d.axes, d.series);
    for (int k = 0; k < kScopeAxes; ++k)
      if (limits[k]) plot::SetupAxisLimits(plot::axisY(k), limits[k]->min, limits[k]->max, plot::Cond_Always);
  }
  if (d.pendingRangeSet) {
    plot::SetupAxisLimits(plot::Axis_X1, d.pendingFrom, d.pendingTo, plot::Cond_Always);
    d.pendingRangeSet = false;
    d.fitRequest = false;
  } else if (recording) {
    if (recordingGrows() && d.follow) {
      plot::SetupAxisLimits(plot::Axis_X1, tNow - d.seconds, tNow, plot::Cond_Always);
    } else if (d.fitRequest) {
      const std::optional<std::pair<double, double>> recorded = recordedSeconds(*recording);
      if (recorded && recorded->second > recorded->first)
        plot::SetupAxisLimits(plot::Axis_X1, recorded->first, recorded->second, plot::Cond_Always);
      d.fitRequest = false;
    }
  }
}

void Displays::fetchScopeSeries(DisplayState& d) {
  storage::Recording* recording = viewedRecording();
  plot::SetAxes(plot::Axis_X1, plot::Axis_Y1);
  const plot::PlotRect limits = plot::GetPlotLimits();
  const double xLow = limits.x.min;
  const double xHigh = limits.x.max;
  const auto width = static_cast<std::uint32_t>(std::max(16.0f, plot::GetPlotSize().x));
  const std::int64_t now = platform::steadyNs();
  // A view that follows a measurement moves with the clock in every frame:
  // its data are read every 50 ms as the recording grows, and drawn where
  // they moved to in between. Only a new span or width reads them at once.
  const bool following = recordingGrows() && d.follow;
  const double span = xHigh - xLow;
  const bool spanChanged = std::abs(span - (d.seriesTo - d.seriesFrom)) > 1e-9 * std::abs(span);
  const bool changed = width != d.seriesWidth ||
                       (following ? spanChanged : xLow != d.seriesFrom || xHigh != d.seriesTo);
  // A growing recording is read again every 50 ms.
  if (changed || (recordingGrows() && now - d.seriesFetchNs > 50'000'000)) {
    d.seriesFetchNs = now;
    d.seriesWidth = width;
    d.seriesFrom = xLow;
    d.seriesTo = xHigh;
    const std::int64_t start = recording->info.startHostNs;
    SeriesRequest request{d.id, sharedRecording(), d.signals, plotHostNs(start, xLow), plotHostNs(start, xHigh), width};
    if (request.fromNs >= request.toNs) {
      d.series.clear();
      request.names.clear(); // ends what an earlier request reads
    }
    seriesFetcher.post(std::move(request));
    if (awaitSeries) seriesFetcher.awaitComplete(d.id);
  }
  // What the reads brought so far; until then the picture read before stays.
  if (std::optional<SeriesAnswer> answer = seriesFetcher.take(d.id)) d.series = std::move(answer->series);
}

void Displays::drawScopeSeries(DisplayState& d) {
  PlotSeries steps;
  for (std::size_t i = 0; i < d.signals.size(); ++i) {
    const std::string& name = d.signals[i];
    auto found = d.series.find(name);
    if (found == d.series.end() || found->second.times.empty()) continue;
    const PlotSeries* points = &found->second;
    if (d.view.steps) {
      steps = stepForm(found->second);
      points = &steps;
    }
    // The legend shows the label; the name keeps items of equal labels apart.
    const std::string label = signalLabel(name) + "##" + name;
    const ImVec4 color = plot::GetColormapColor(static_cast<int>(i));
    const int count = static_cast<int>(points->times.size());
    d.drewData = true;
    plot::SetAxes(plot::Axis_X1, plot::axisY(signalAxis(d.axes, name)));
    plot::SetNextFillStyle(color, 0.3f);
    plot::PlotShaded(label.c_str(), points->times.data(), points->minima.data(), points->maxima.data(), count);
    plot::SetNextLineStyle(color, 1.0f);
    plot::SetNextMarkerStyle(plot::Marker_None);
    plot::PlotLine(label.c_str(), points->times.data(), points->minima.data(), count);
    plot::SetNextLineStyle(color, 1.0f);
    plot::SetNextMarkerStyle(plot::Marker_None);
    plot::PlotLine(label.c_str(), points->times.data(), points->maxima.data(), count);
  }
}

void Displays::acceptScopeDrop(DisplayState& d, int axis) {
  std::vector<std::string> names;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalPayload)) {
    const char* data = static_cast<const char*>(payload->Data);
    const std::string name(data, strnlen(data, static_cast<std::size_t>(std::max(payload->DataSize, 0))));
    if (!name.empty()) names.push_back(name);
  }
  // Rows dragged from a values display are added; the source keeps them.
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRowsPayload))
    names = parseDroppedRows(static_cast<const char*>(payload->Data), payload->DataSize).names;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalsPayload))
    names = splitLines(static_cast<const char*>(payload->Data), payload->DataSize);
  for (const std::string& name : names) {
    addSignalToDisplay(d, name);
    if (axis >= 0) d.axes[name] = axis;
  }
}

} // namespace q7::gui
