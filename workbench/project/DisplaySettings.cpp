#include "workbench/project/DisplaySettings.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/JsonRead.h"

namespace q7::gui {

namespace jsonread = platform::jsonread;
using jsonread::json;
using jsonread::member;

namespace {

// Fields of AxisSettings that are plain switches, with their JSON keys.
constexpr std::pair<const char*, bool AxisSettings::*> kAxisFlags[] = {
    {"autoFit", &AxisSettings::autoFit},       {"invert", &AxisSettings::invert},
    {"opposite", &AxisSettings::opposite},     {"label", &AxisSettings::label},
    {"gridLines", &AxisSettings::gridLines},   {"tickMarks", &AxisSettings::tickMarks},
    {"tickLabels", &AxisSettings::tickLabels}, {"lockMin", &AxisSettings::lockMin},
    {"lockMax", &AxisSettings::lockMax},
};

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

void readAxis(const json& element, AxisSettings& axis) {
  for (const auto& [key, field] : kAxisFlags)
    if (const json* value = member(element, key)) axis.*field = value->get<bool>();
  const json* min = member(element, "min");
  const json* max = member(element, "max");
  // A range needs both ends; half of one is ignored.
  if (min && max) {
    axis.min = jsonread::numberValue(*min, "min");
    axis.max = jsonread::numberValue(*max, "max");
  }
}

SignalLimits readLimits(const json& value) {
  SignalLimits limits;
  if (!value.is_object()) return limits;
  for (const auto& [key, field] : kLimitFields)
    if (const json* number = member(value, key)) limits.*field = jsonread::numberValue(*number, key);
  return limits;
}

} // namespace

const char* displayKindName(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::Numeric: return "numeric";
    case DisplayKind::Bars: return "bars";
    case DisplayKind::Console: return "console";
    default: return "scope";
  }
}

DisplayKind displayKindFromName(const std::string& name) {
  if (name == "numeric") return DisplayKind::Numeric;
  if (name == "bars") return DisplayKind::Bars;
  if (name == "console") return DisplayKind::Console;
  return DisplayKind::Scope;
}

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

void axesFromJson(const json& view, AxesSettings& settings) {
  jsonread::requireObject(view);
  if (const json* axes = member(view, "axes")) {
    if (axes->is_array()) {
      const std::size_t count = std::min(axes->size(), settings.axes.size());
      for (std::size_t i = 0; i < count; ++i) readAxis((*axes)[i], settings.axes[i]);
    } else if (!axes->is_null() && !(axes->is_object() && axes->empty())) {
      jsonread::throwWrongType("array", *axes);
    }
  }
  if (const json* legend = member(view, "legend")) {
    AxesSettings::Legend& l = settings.legend;
    l.show = jsonread::readFlag(*legend, "show", l.show);
    l.outside = jsonread::readFlag(*legend, "outside", l.outside);
    l.horizontal = jsonread::readFlag(*legend, "horizontal", l.horizontal);
    l.location = jsonread::readText(*legend, "location", l.location);
  }
  for (const auto& [key, field] : kPlotFlags)
    if (const json* value = member(view, key)) settings.*field = value->get<bool>();
}

json limitsToJson(const LimitsMap& limits) {
  json result = json::object();
  for (const auto& [name, entry] : limits) {
    json values = json::object();
    for (const auto& [key, field] : kLimitFields)
      if (entry.*field && std::isfinite(*(entry.*field))) values[key] = *(entry.*field);
    if (!values.empty()) result[name] = std::move(values);
  }
  return result;
}

LimitsMap limitsFromJson(const json& value) {
  LimitsMap limits;
  // items() walks an array by position ("0", "1", ...), a single value as one
  // member without a name and null as nothing.
  for (const auto& member : value.items()) limits[member.key()] = readLimits(member.value());
  return limits;
}

std::string axesFingerprintText(const AxesSettings& settings) {
  AxesSettings copy = settings;
  for (AxisSettings& axis : copy.axes) {
    axis.min.reset();
    axis.max.reset();
  }
  return axesToJson(copy).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string limitsFingerprintText(const LimitsMap& limits) {
  return limitsToJson(limits).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace q7::gui
