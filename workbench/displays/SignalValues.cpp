// How every display names a signal, which unit it shows for it, and which
// value and value text it shows: at the active cursor of a recording, from
// the newest DAQ record, from polling, or the last recorded sample.
#include <vector>

#include "a2l/Conversion.h"
#include "session/QualifiedName.h"
#include "storage/Recording.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/ScopeMath.h"

namespace q7::gui {

std::string Displays::signalLabel(const std::string& name) const {
  const auto [source, signal] = session::splitQualifiedName(name);
  std::string label(signal);
  // The display name is used only if the project asks for it and the entry has one; otherwise the
  // signal part of the qualified name stays.
  if (projectRecord().nameDisplay) {
    const CatalogEntry* entry = findCatalogEntry(name);
    if (entry != nullptr && !entry->displayName.empty()) label = entry->displayName;
  }
  // With a single ECU or bus the source is not repeated before every name.
  if (shownSources().size() > 1 && !source.empty()) return session::qualifiedName(source, label);
  return label;
}

std::string Displays::signalUnit(const std::string& name) const {
  storage::Recording* recording = viewedRecording();
  std::string unit;
  if (const CatalogEntry* entry = findCatalogEntry(name)) unit = entry->unit;
  // The catalogue's unit comes first, and the recording fills in when that is empty.
  if (unit.empty() && recording) {
    if (const std::optional<storage::SignalRef> ref = recording->findSignal(name))
      unit = recording->info.groups[ref->group()].signals[ref->signal()].conversion.unit;
  }
  // This comes after the lookup in the recording, so a "-" from the catalogue ends as no unit
  // instead of being replaced by the recorded one.
  if (unit == "-") unit.clear();
  return unit;
}

std::string Displays::polledNumberText(const std::string& name, double value) const {
  std::string text = a2l::formatPhysical(value);
  if (const std::string unit = signalUnit(name); !unit.empty()) text += " " + unit;
  return text;
}

// There is no cursor time without a recording or while it is live, which sends valueText on to
// live values.
std::optional<double> Displays::cursorTime() const {
  if (!viewedRecording() || recordingIsLive()) return std::nullopt;
  auto qualifies = [](const DisplayState& d) {
    return d.open && d.kind == DisplayKind::Scope && d.cursor && !std::isnan(d.cursorTime);
  };
  // The scope whose cursor was moved last has priority. If it is closed, has no cursor or is gone,
  // the first qualifying scope in display order decides.
  if (syncCursorOwner) {
    for (const DisplayState& d : displays) {
      if (d.id != *syncCursorOwner) continue;
      if (qualifies(d)) return d.cursorTime;
      break;
    }
  }
  for (const DisplayState& d : displays)
    if (qualifies(d)) return d.cursorTime;
  return std::nullopt;
}

// On failure text is left untouched, so the caller has to set its own placeholder.
std::optional<double> Displays::valueAtCursor(const std::string& name, double t, std::string& text) const {
  storage::Recording* recording = viewedRecording();
  if (!recording) return std::nullopt;
  const std::optional<storage::SignalRef> ref = recording->findSignal(name);
  if (!ref) return std::nullopt;
  const std::optional<storage::Sample> sample = currentSample(*ref, t);
  if (!sample) return std::nullopt;
  text = recording->formatValue(*ref, *sample);
  return sample->value;
}

// Finding a sample at or before the cursor is not enough: it must also be fresh for its group's
// cycle and silence times, and no gap may lie between it and the cursor. Otherwise an old value
// would appear to hold at t.
std::optional<storage::Sample> Displays::currentSample(const storage::SignalRef& ref, double t) const {
  storage::Recording* recording = viewedRecording();
  if (!recording) return std::nullopt;
  const std::int64_t host = cursorHostNs(recording->info.startHostNs, t);
  const std::optional<storage::Sample> sample = recording->sampleAt(ref, host);
  if (!sample) return std::nullopt;
  const storage::GroupInfo& group = recording->info.groups[ref.group()];
  const double sampleTime = recordingSeconds(recording->info.startHostNs, sample->timestampNs);
  if (!sampleIsFresh(t, sampleTime, group.cycleNs, group.silenceNs)) return std::nullopt;
  if (gapBetween(recording->info, ref.group(), sample->timestampNs, host)) return std::nullopt;
  // Past the last record of its group a finished recording has no value,
  // whatever the hold: the group's source stopped there.
  if (!recordingGrows() && sample->timestampNs < host && !recording->sampleAfter(ref, host)) return std::nullopt;
  return sample;
}

// The first kind of value that applies to the signal decides, even when it has nothing to show. An
// empty result is therefore not filled from a later kind.
std::optional<double> Displays::valueText(const std::string& name, std::string& text) {
  storage::Recording* recording = viewedRecording();
  // A cursor time exists only with a viewed recording, so the pointer can be used here without
  // another check.
  if (const std::optional<double> t = cursorTime(); t && recording->findSignal(name)) {
    const std::optional<double> value = valueAtCursor(name, *t, text);
    if (!value) text = "-";
    return value;
  }

  if (std::optional<MeasuredValue> measured = measuredValue(name)) {
    // Before the first record text stays as the caller passed it, and the polled value is not
    // consulted.
    if (measured->value) text = std::move(measured->text);
    return measured->value;
  }

  // A signal of an ECU source ends here even without a polled value; the recording below is not
  // asked.
  if (const CatalogSource* source = findSource(name); source != nullptr && !source->isBus) {
    const std::optional<double> value = polledValue(name);
    if (value) text = polledNumberText(name, *value);
    return value;
  }

  // A bus signal, or a name without source: the last recorded value.
  if (!recording) return std::nullopt;
  const std::optional<storage::SignalRef> ref = recording->findSignal(name);
  if (!ref) return std::nullopt;
  const auto range = recording->timeRange(ref->group());
  if (!range) return std::nullopt;
  // The end of the group's time range serves as the time, which makes sampleAt return the group's
  // last sample for this signal.
  const std::optional<storage::Sample> sample = recording->sampleAt(*ref, range->second);
  if (!sample) return std::nullopt;
  text = recording->formatValue(*ref, *sample);
  return sample->value;
}

double Displays::secondsSinceStart(std::int64_t hostNs) const {
  storage::Recording* recording = viewedRecording();
  if (!recording) return 0;
  // A time 2,500,000,000 ns after the start gives 2.5; times before the start come out negative.
  return static_cast<double>(hostNs - recording->info.startHostNs) * 1e-9;
}

} // namespace q7::gui
