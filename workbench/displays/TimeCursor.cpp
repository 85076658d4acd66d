// The measurement cursor of a scope: placing it, stepping it from sample to
// sample, taking over the cursor of the scope moved last, the values at it,
// and its line, tag and markers inside the plot.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/SteadyClock.h"
#include "storage/Recording.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/ScopeMath.h"
#include "workbench/plot/Plot.h"

namespace q7::gui {

namespace {

// Both ends count as inside. A NaN is never outside, since both comparisons fail.
bool outside(double t, double from, double to) { return t < from || t > to; }

// Centres the next frame's view on t, keeping the span of the last fetch.
void centreOn(DisplayState& d, double t) {
  // After a fetch of 10 to 20 s, centring on 32 gives 27 to 37.
  const double half = (d.seriesTo - d.seriesFrom) / 2;
  d.pendingFrom = t - half;
  d.pendingTo = t + half;
  d.pendingRangeSet = true;
}

} // namespace

// Makes this scope the owner of the shared cursor, which the others take over in
// updateScopeCursor. Set d.cursorTime first, as it is copied here.
void Displays::setCursor(DisplayState& d) {
  syncCursorOwner = d.id;
  syncCursorTime = d.cursorTime;
}

std::optional<storage::SignalRef> Displays::fastestSignal(const DisplayState& d) const {
  storage::Recording* recording = viewedRecording();
  if (!recording) return std::nullopt;
  std::vector<std::optional<std::int64_t>> cycles;
  // Both lists keep one slot per signal, including those not in the recording, so the index from
  // referenceSignal picks the matching reference.
  std::vector<storage::SignalRef> refs(d.signals.size());
  for (std::size_t i = 0; i < d.signals.size(); ++i) {
    const std::optional<storage::SignalRef> ref = recording->findSignal(d.signals[i]);
    cycles.push_back(ref ? std::optional(recording->info.groups[ref->group()].cycleNs) : std::nullopt);
    if (ref) refs[i] = *ref;
  }
  const std::optional<std::size_t> reference = referenceSignal(cycles);
  if (!reference) return std::nullopt;
  return refs[*reference];
}

std::string Displays::cursorTimeLabel(const DisplayState& d) const {
  storage::Recording* recording = viewedRecording();
  const std::optional<storage::SignalRef> reference = fastestSignal(d);
  // The spacing stays 0 when there is no recording, no reference signal or no pair of samples. A
  // cycle of 10,000,000 ns gives 0.01 s.
  double spacing = 0;
  if (recording && reference) {
    if (const std::int64_t cycleNs = recording->info.groups[reference->group()].cycleNs; cycleNs > 0) {
      spacing = static_cast<double>(cycleNs) / 1e9;
    } else {
      // Without a cycle: the spacing of the samples around the cursor.
      const std::int64_t host = cursorHostNs(recording->info.startHostNs, d.cursorTime);
      const std::optional<storage::Sample> at = recording->sampleAt(*reference, host);
      const std::optional<storage::Sample> after = recording->sampleAfter(*reference, host);
      if (at && after) spacing = static_cast<double>(after->timestampNs - at->timestampNs) / 1e9;
    }
  }
  return cursorTimeText(d.cursorTime, spacing);
}

void Displays::stepCursor(DisplayState& d) {
  storage::Recording* recording = viewedRecording();
  const std::int32_t step = d.stepRequest;
  // The request is used up before the checks, so a step that cannot be made is not tried again in
  // later frames.
  d.stepRequest = 0;
  if (step == 0 || std::isnan(d.cursorTime) || !recording) return;

  // The fastest signal sets the step, so no sample of it is jumped over.
  const std::optional<storage::SignalRef> reference = fastestSignal(d);
  if (!reference) return;

  const std::int64_t host = cursorHostNs(recording->info.startHostNs, d.cursorTime);
  const std::optional<storage::Sample> sample =
      step > 0 ? recording->sampleAfter(*reference, host) : recording->sampleBefore(*reference, host);
  // Before the first or after the last sample there is nothing to step to, and the cursor stays.
  if (!sample) return;
  d.cursorTime = recordingSeconds(recording->info.startHostNs, sample->timestampNs);
  // Following must end here, or updateScopeCursor would put the cursor back to its fraction of the
  // moving view in the same call.
  d.follow = false;
  // Becoming the owner also keeps the sync branch of updateScopeCursor from overwriting the step
  // with the older shared time.
  setCursor(d);
  if (d.seriesTo - d.seriesFrom > 0 && outside(d.cursorTime, d.seriesFrom, d.seriesTo)) centreOn(d, d.cursorTime);
}

// Settles the cursor time first (a requested step, then the shared cursor, the moving view or the
// middle of the data) and then reads the values there.
void Displays::updateScopeCursor(DisplayState& d, double tNow) {
  storage::Recording* recording = viewedRecording();
  stepCursor(d);

  if (projectRecord().syncCursors && syncCursorTime && (!syncCursorOwner || *syncCursorOwner != d.id)) {
    d.cursorTime = *syncCursorTime;
    if (recordingGrows() && d.follow && d.seconds > 0) {
      // Stores the shared time as a place in the moving view: with tNow 100, 20 s shown and a
      // cursor at 95, (95 - 80) / 20 gives 0.75. Times outside the view are clamped to its edge.
      d.cursorFraction = std::clamp((d.cursorTime - (tNow - d.seconds)) / d.seconds, 0.0, 1.0);
      d.lastSyncTime = *syncCursorTime;
    } else if (d.cursorTime != d.lastSyncTime && d.seriesTo > d.seriesFrom) {
      // The view is moved once per new shared time. Without lastSyncTime, a view the user has
      // panned away would be pulled back in every frame.
      if (outside(d.cursorTime, d.seriesFrom, d.seriesTo)) centreOn(d, d.cursorTime);
      d.lastSyncTime = *syncCursorTime;
    }
  } else if (recordingGrows() && d.follow) {
    // The cursor keeps its place in the moving view.
    d.cursorTime = (tNow - d.seconds) + d.cursorFraction * d.seconds;
  } else if (std::isnan(d.cursorTime)) {
    // Without a fetched range there is no middle to start from, so the cursor stays NaN until data
    // has come.
    if (d.seriesTo <= d.seriesFrom) {
      d.cursorValues.clear();
      return;
    }
    d.cursorTime = (d.seriesFrom + d.seriesTo) / 2;
  }

  // One slot per signal, index for index. Slots not filled below remain default values, and
  // drawCursorLine skips those that are not valid.
  d.cursorValues.assign(d.signals.size(), CursorValue{});
  if (!recording) return;
  for (std::size_t i = 0; i < d.signals.size(); ++i) {
    const std::optional<storage::SignalRef> ref = recording->findSignal(d.signals[i]);
    if (!ref) continue;
    const std::optional<storage::Sample> sample = currentSample(*ref, d.cursorTime);
    if (!sample) continue;
    const double time = recordingSeconds(recording->info.startHostNs, sample->timestampNs);
    // The sample's own time is stored, not the cursor's, so the marker sits on the recorded point.
    d.cursorValues[i] = CursorValue{true, time, sample->value, recording->formatValue(*ref, *sample)};
  }
}

// While the owner follows a growing recording, its cursor moves without being dragged. The shared
// time is recomputed with the formula of updateScopeCursor, so the other scopes move along.
void Displays::updateSyncCursor() {
  if (!projectRecord().syncCursors || !recordingGrows() || !syncCursorOwner) return;
  for (const DisplayState& d : displays) {
    if (d.id != *syncCursorOwner) continue;
    if (d.open && d.cursor && d.follow) {
      const double tNow = viewedRecording() ? newestRecordingSeconds() : 0.0;
      syncCursorTime = (tNow - d.seconds) + d.cursorFraction * d.seconds;
    }
    // Once the owner is found the search ends; if it is closed or not following, the shared time
    // stays as it was.
    return;
  }
}

void Displays::drawCursorLine(DisplayState& d) {
  plot::SetAxes(plot::Axis_X1, plot::Axis_Y1);
  const plot::PlotRect limits = plot::GetPlotLimits();
  const double xLow = limits.x.min;
  const double span = limits.x.size();
  // The drag line edits the time in place and needs a number to start from, here the middle of the
  // view.
  if (std::isnan(d.cursorTime)) d.cursorTime = xLow + 0.5 * span;

  const ImVec4 lineColor(1.0f, 1.0f, 1.0f, 0.8f);
  if (plot::DragLineX(0, &d.cursorTime, lineColor, 1.5f, plot::DragToolFlags_NoFit)) {
    // In a following scope the fraction is what lasts: without storing it, the next
    // updateScopeCursor would undo the drag.
    if (recordingGrows() && d.follow && span > 0) d.cursorFraction = std::clamp((d.cursorTime - xLow) / span, 0.0, 1.0);
    setCursor(d);
  }
  plot::TagX(d.cursorTime, lineColor, "%s", cursorTimeLabel(d).c_str());

  // Both sizes are checked because the signal list can change after the values were read.
  for (std::size_t i = 0; i < d.cursorValues.size() && i < d.signals.size(); ++i) {
    const CursorValue& value = d.cursorValues[i];
    if (!value.valid) continue;
    const ImVec4 color = plot::GetColormapColor(static_cast<int>(i));
    // Each marker goes on the Y axis its signal is drawn on, as its height is meaningless on
    // another scale.
    plot::SetAxes(plot::Axis_X1, plot::axisY(signalAxis(d.axes, d.signals[i])));
    plot::SetNextMarkerStyle(plot::Marker_Circle, 4.0f, color, -1.0f, ImVec4(1, 1, 1, 1));
    const std::string label = "##cursor" + std::to_string(i);
    plot::PlotScatter(label.c_str(), &value.time, &value.value, 1, plot::ItemFlags_NoLegend | plot::ItemFlags_NoFit);
    plot::Annotation(value.time, value.value, color, ImVec2(8, -8), true, "%s", value.text.c_str());
  }
}

void Displays::testSyncCursor(const char* label) {
  std::string line = std::string("test sync ") + label + ":";
  for (const DisplayState& d : displays) {
    if (d.kind != DisplayKind::Scope) continue;
    char part[512];
    // A long title is cut at the buffer's size, so one scope adds at most 511 characters.
    std::snprintf(part, sizeof part, " %s cursor %.3f view %.3f..%.3f", d.title.c_str(), d.cursorTime, d.seriesFrom,
                  d.seriesTo);
    line += part;
  }
  log(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace q7::gui
