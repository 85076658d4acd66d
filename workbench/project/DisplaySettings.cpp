/*
 * Converts a scope's plot settings and a bar display's limits between their structs and the
 * project file's JSON, and maps display kinds to and from their names. Tables pairing a JSON key
 * with a member pointer drive both the reader and the writer, so a switch or limit added to a
 * table is handled in both directions. The fingerprint texts are the writers' own output, so
 * whatever a writer leaves out cannot count as a change.
 */
#include "workbench/project/DisplaySettings.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/JsonRead.h"

namespace q7::gui {

using nlohmann::json;
using platform::JsonNode;

namespace {

// Fields of AxisSettings that are plain switches, with their JSON keys.
constexpr std::pair<const char*, bool AxisSettings::*> kAxisFlags[] = {
    {"autoFit", &AxisSettings::autoFit},       {"invert", &AxisSettings::invert},
    {"opposite", &AxisSettings::opposite},     {"label", &AxisSettings::label},
    {"gridLines", &AxisSettings::gridLines},   {"tickMarks", &AxisSettings::tickMarks},
    {"tickLabels", &AxisSettings::tickLabels}, {"lockMin", &AxisSettings::lockMin},
    {"lockMax", &AxisSettings::lockMax},
};

// These keys sit in the view object beside "axes" and "legend". axesToJson writes them last, so a
// flag with either of those names would overwrite that member.
constexpr std::pair<const char*, bool AxesSettings::*> kPlotFlags[] = {
    {"crosshairs", &AxesSettings::crosshairs}, {"mousePosition", &AxesSettings::mousePosition},
    {"boxSelect", &AxesSettings::boxSelect},   {"equal", &AxesSettings::equal},
    {"steps", &AxesSettings::steps},           {"stacked", &AxesSettings::stacked},
};

constexpr std::pair<const char*, std::optional<double> SignalLimits::*> kLimitFields[] = {
    {"scaleMin", &SignalLimits::scaleMin},
    {"scaleMax", &SignalLimits::scaleMax},
    {"min", &SignalLimits::min},
    {"max", &SignalLimits::max},
};

// Keys the element lacks leave the axis as it was. An element with "min": 2 and no "max" changes
// neither end of the range.
void readAxis(const JsonNode& element, AxisSettings& axis) {
  for (const auto& [key, field] : kAxisFlags)
    if (const auto value = element.find(key)) axis.*field = value->flag();
  const auto min = element.find("min");
  const auto max = element.find("max");
  // A range needs both ends; half of one is ignored.
  if (min && max) {
    axis.min = min->number(kProjectBooleans);
    axis.max = max->number(kProjectBooleans);
  }
}

// A member that is not an object gives limits with nothing set instead of an error. Each field
// stands alone here, unlike an axis range, which needs both ends.
SignalLimits readLimits(const JsonNode& value) {
  SignalLimits limits;
  if (!value.isObject()) return limits;
  for (const auto& [key, field] : kLimitFields)
    if (const auto number = value.find(key)) limits.*field = number->number(kProjectBooleans);
  return limits;
}

} // namespace

const char* displayKindName(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::Numeric: return "numeric";
    case DisplayKind::Bars: return "bars";
    case DisplayKind::Console: return "console";
    // Takes Scope itself and also the values 4 to 255, which the enum's one-byte underlying type
    // can hold.
    default: return "scope";
  }
}

// The match is exact, so "Bars" with a capital becomes a scope.
DisplayKind displayKindFromName(const std::string& name) {
  if (name == "numeric") return DisplayKind::Numeric;
  if (name == "bars") return DisplayKind::Bars;
  if (name == "console") return DisplayKind::Console;
  return DisplayKind::Scope;
}

// The member defaults fit every axis and draw no grid; this turns fitting off for X and the grid
// on for X and Y1. Reading a file into a fresh object keeps these values for keys the file lacks.
AxesSettings::AxesSettings() {
  AxisSettings& x = axes[0];
  x.autoFit = false;
  x.gridLines = true;
  axes[1].gridLines = true;
  // Y2, Y4, ... Y10 sit on the right so that neighbouring axes do not overlap.
  for (std::size_t i = 2; i < axes.size(); i += 2) axes[i].opposite = true;
}

json axesToJson(const AxesSettings& settings) {
  json view = json::object();
  json axes = json::array();
  // An axis is identified only by its position, so all are written, even at their defaults.
  // Skipping one would shift the later ones onto the wrong axis when read back.
  for (const AxisSettings& axis : settings.axes) {
    json element = json::object();
    for (const auto& [key, field] : kAxisFlags) element[key] = axis.*field;
    // JSON has no NaN or infinity; such a range is dropped, not written as null.
    if (axis.min && axis.max && std::isfinite(*axis.min) && std::isfinite(*axis.max)) {
      element["min"] = *axis.min;
      element["max"] = *axis.max;
    }
    axes.push_back(std::move(element));
  }
  view["axes"] = std::move(axes);
  view["legend"] = json{{"show", settings.legend.show},
                        {"outside", settings.legend.outside},
                        {"horizontal", settings.legend.horizontal},
                        {"location", settings.legend.location}};
  for (const auto& [key, field] : kPlotFlags) view[key] = settings.*field;
  return view;
}

// Fields are assigned as they are read, so a throw partway leaves the earlier ones already
// changed.
void axesFromJson(const JsonNode& view, AxesSettings& settings) {
  view.requireObject();
  if (const auto axes = view.find("axes")) {
    if (axes->isArray()) {
      const auto elements = axes->elements();
      // Three elements set X, Y1 and Y2 and leave Y3 to Y10 alone; elements past the last axis are
      // ignored.
      const std::size_t count = std::min(elements.size(), settings.axes.size());
      for (std::size_t i = 0; i < count; ++i) readAxis(elements[i].requireObject(), settings.axes[i]);
    } else if (!axes->isNull() && !(axes->isObject() && axes->value().empty())) {
      // Null and an empty object pass as no axes; a text, a number or a filled object ends here.
      axes->wrongType("an array");
    }
  }
  if (const auto legend = view.find("legend")) {
    AxesSettings::Legend& l = settings.legend;
    l.show = legend->flag("show", l.show);
    l.outside = legend->flag("outside", l.outside);
    l.horizontal = legend->flag("horizontal", l.horizontal);
    l.location = legend->text("location", l.location);
  }
  for (const auto& [key, field] : kPlotFlags)
    if (const auto value = view.find(key)) settings.*field = value->flag();
}

json limitsToJson(const LimitsMap& limits) {
  json result = json::object();
  for (const auto& [name, entry] : limits) {
    json values = json::object();
    // Each value is checked by itself: a scaleMin of 0 with an infinite max writes only scaleMin.
    for (const auto& [key, field] : kLimitFields)
      if (entry.*field && std::isfinite(*(entry.*field))) values[key] = *(entry.*field);
    if (!values.empty()) result[name] = std::move(values);
  }
  return result;
}

LimitsMap limitsFromJson(const JsonNode& value) {
  LimitsMap limits;
  // Walked as the library walks a value's items: an array by position ("0",
  // "1", ...), a single value as one member without a name, null as nothing.
  if (value.isObject()) {
    for (const auto& [name, member] : value.members()) limits[name] = readLimits(member);
  } else if (value.isArray()) {
    const auto elements = value.elements();
    // [{"min": 1}, 5] gives "0" with min 1 and "1" with nothing set.
    for (std::size_t i = 0; i < elements.size(); ++i) limits[std::to_string(i)] = readLimits(elements[i]);
  } else if (!value.isNull()) {
    limits[""] = readLimits(value);
  }
  return limits;
}

std::string axesFingerprintText(const AxesSettings& settings) {
  // The ranges are cleared in a copy, so the caller's axes keep theirs.
  AxesSettings copy = settings;
  for (AxisSettings& axis : copy.axes) {
    axis.min.reset();
    axis.max.reset();
  }
  // The library sorts object keys, so equal settings give equal text. The replace handler matters
  // for the legend location: with the default one, a text that is not valid UTF-8 would make dump
  // throw.
  return axesToJson(copy).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Entries with nothing set leave no trace, so a map holding only those gives the same text as an
// empty one.
std::string limitsFingerprintText(const LimitsMap& limits) {
  return limitsToJson(limits).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace q7::gui
