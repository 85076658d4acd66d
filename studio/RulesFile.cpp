#include "studio/RulesFile.h"

#include <cmath>

#include "platform/JsonFile.h"
#include "platform/JsonRead.h"

namespace q7::studio {

using nlohmann::json;
using platform::jsonread::readNumber;

namespace {

bool finite(const ConversionRule& rule) {
  return std::isfinite(rule.factor) && std::isfinite(rule.offset) && (!rule.min || std::isfinite(*rule.min)) &&
         (!rule.max || std::isfinite(*rule.max));
}

} // namespace

Result<void> writeRules(const std::filesystem::path& path, const RuleSet& rules) {
  json conversions = json::array();
  for (const ConversionRule& rule : rules.conversions) {
    if (!finite(rule))
      return Error{ErrorCode::invalidArgument,
                   path.string() + ": rule \"" + rule.name + "\" has a factor, offset or limit that is not a finite number"};
    json entry = {{"name", rule.name},     {"typedef", rule.typedefPattern}, {"variable", rule.variablePattern},
                  {"unit", rule.unit},     {"factor", rule.factor},          {"offset", rule.offset},
                  {"format", rule.format}, {"description", rule.description}, {"enabled", rule.enabled}};
    if (rule.min) entry["min"] = *rule.min;
    if (rule.max) entry["max"] = *rule.max;
    conversions.push_back(std::move(entry));
  }
  json kinds = json::array();
  for (const KindRule& rule : rules.kinds)
    kinds.push_back({{"variable", rule.variablePattern},
                     {"typedef", rule.typedefPattern},
                     {"kind", objectKindText(rule.kind)},
                     {"enabled", rule.enabled}});
  return platform::writeJsonFile(path, json{{"conversions", std::move(conversions)}, {"kinds", std::move(kinds)}});
}

Result<RuleSet> readRules(const std::filesystem::path& path) {
  auto root = platform::readJsonFile(path);
  if (!root) return root.error();
  try {
    RuleSet rules;
    const json& doc = root.value();
    for (const json& entry : doc.value("conversions", json::array())) {
      ConversionRule rule;
      rule.name = entry.value("name", std::string());
      rule.typedefPattern = entry.value("typedef", std::string());
      rule.variablePattern = entry.value("variable", std::string());
      rule.unit = entry.value("unit", std::string());
      rule.format = entry.value("format", std::string());
      rule.description = entry.value("description", std::string());
      rule.factor = readNumber(entry, "factor", 1.0);
      rule.offset = readNumber(entry, "offset", 0.0);
      if (entry.contains("min")) rule.min = readNumber(entry, "min", 0.0);
      if (entry.contains("max")) rule.max = readNumber(entry, "max", 0.0);
      rule.enabled = entry.value("enabled", true);
      rules.conversions.push_back(std::move(rule));
    }
    for (const json& entry : doc.value("kinds", json::array())) {
      KindRule rule;
      rule.variablePattern = entry.value("variable", std::string());
      rule.typedefPattern = entry.value("typedef", std::string());
      rule.kind = entry.value("kind", std::string("parameter")) == "measurement" ? ObjectKind::Measurement
                                                                                : ObjectKind::Parameter;
      rule.enabled = entry.value("enabled", true);
      rules.kinds.push_back(std::move(rule));
    }
    return rules;
  } catch (const std::exception& e) {
    return Error{ErrorCode::invalidArgument, path.string() + ": " + e.what()};
  }
}

} // namespace q7::studio
