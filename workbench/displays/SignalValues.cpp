// How every display names a signal, which unit it shows for it, and which
// value and value text it shows: at the active cursor of a recording, from
// the newest DAQ record, from polling, or the last recorded sample.
#include <variant>
#include <vector>

#include "a2l/Conversion.h"
#include "a2l/DataType.h"
#include "session/QualifiedName.h"
#include "storage/Recording.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/shell/App.h"

namespace q7::gui {

std::string App::signalLabel(const std::string& name) const {
  const auto [source, signal] = session::splitQualifiedName(name);
  std::string label(signal);
  if (project.nameDisplay) {
    const CatalogEntry* entry = findCatalogEntry(name);
    if (entry != nullptr && !entry->displayName.empty()) label = entry->displayName;
  }
  // With a single ECU or bus the source is not repeated before every name.
  if (shownCatalogue.size() > 1 && !source.empty()) return session::qualifiedName(source, label);
  return label;
}

std::string App::signalUnit(const std::string& name) const {
  std::string unit;
  if (const CatalogEntry* entry = findCatalogEntry(name)) unit = entry->unit;
  if (unit.empty() && recording) {
    if (const std::optional<storage::SignalRef> ref = recording->findSignal(name))
      unit = recording->info.groups[ref->group()].signals[ref->signal()].conversion.unit;
  }
  if (unit == "-") unit.clear();
  return unit;
}

std::string App::polledNumberText(const std::string& name, double value) const {
  std::string text = a2l::formatPhysical(value);
  if (const std::string unit = signalUnit(name); !unit.empty()) text += " " + unit;
  return text;
}

std::optional<double> App::cursorTime() const {
  if (!recording || liveRecording) return std::nullopt;
  auto qualifies = [](const DisplayState& d) {
    return d.open && d.kind == DisplayKind::Scope && d.cursor && !std::isnan(d.cursorTime);
  };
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

std::optional<double> App::valueAtCursor(const std::string& name, double t, std::string& text) const {
  if (!recording) return std::nullopt;
  const std::optional<storage::SignalRef> ref = recording->findSignal(name);
  if (!ref) return std::nullopt;
  const std::optional<storage::Sample> sample =
      recording->sampleAt(*ref, cursorHostNs(recording->info.startHostNs, t));
  if (!sample) return std::nullopt;
  const double sampleTime = recordingSeconds(recording->info.startHostNs, sample->timestampNs);
  if (!sampleIsFresh(t, sampleTime, recording->info.groups[ref->group()].cycleNs)) return std::nullopt;
  text = recording->formatValue(*ref, *sample);
  return sample->value;
}

std::optional<double> App::valueText(const std::string& name, std::string& text) {
  if (const std::optional<double> t = cursorTime(); t && recording->findSignal(name)) {
    const std::optional<double> value = valueAtCursor(name, *t, text);
    if (!value) text = "-";
    return value;
  }

  for (const MeasuredSignal& measured : measuredSignals) {
    if (measured.name != name) continue;
    std::vector<std::uint8_t> bytes(a2l::dataTypeSize(measured.spec.dataType));
    if (!latestValues.read(measured.daqList, measured.offset, bytes)) return std::nullopt;
    const a2l::Conversion& conversion = measured.spec.conversion;
    const double raw = measured.spec.rawValue(bytes);
    text = conversion.format(raw);
    const std::string& unit = conversion.spec.unit;
    if (!std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator) && !unit.empty()) text += " " + unit;
    return conversion.toPhysical(raw);
  }

  if (const CatalogSource* source = findSource(name); source != nullptr && !source->isBus) {
    double value = 0;
    {
      std::lock_guard lock(shared.mutex);
      auto found = shared.polledValues.find(name);
      if (found == shared.polledValues.end()) return std::nullopt;
      value = found->second;
    }
    text = polledNumberText(name, value);
    return value;
  }

  // A bus signal, or a name without source: the last recorded value.
  if (!recording) return std::nullopt;
  const std::optional<storage::SignalRef> ref = recording->findSignal(name);
  if (!ref) return std::nullopt;
  const auto range = recording->timeRange(ref->group());
  if (!range) return std::nullopt;
  const std::optional<storage::Sample> sample = recording->sampleAt(*ref, range->second);
  if (!sample) return std::nullopt;
  text = recording->formatValue(*ref, *sample);
  return sample->value;
}

} // namespace q7::gui
