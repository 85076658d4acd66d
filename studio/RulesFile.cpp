/*
 * Converts a rule set to JSON and back, the two directions sharing the same key names. Writing
 * builds the whole document in memory and hands it to the platform's JSON writer in one call at
 * the end. Reading walks the tree inside a callback and gives a missing key a default, so a short
 * hand-written file loads too. A key added to one direction has to be added to the other.
 */
#include "studio/RulesFile.h"

#include <cmath>

#include "platform/JsonFile.h"

namespace q7::studio {

using nlohmann::json;

namespace {

// The limits are optional, so they are dereferenced after the test that they are set; an unset
// limit counts as finite.
bool finite(const ConversionRule& rule) {
  return std::isfinite(rule.factor) && std::isfinite(rule.offset) && (!rule.min || std::isfinite(*rule.min)) &&
         (!rule.max || std::isfinite(*rule.max));
}

} // namespace

Result<void> writeRules(const std::filesystem::path& path, const RuleSet& rules) {
  json conversions = json::array();
  for (const ConversionRule& rule : rules.conversions) {
    // Checked while the document is still being built, so one refused rule means that nothing is
    // written, not even the rules before it.
    if (!finite(rule))
      return Error{ErrorCode::invalidArgument,
                   path.string() + ": rule \"" + rule.name + "\" has a factor, offset or limit that is not a finite number"};
    json entry = {{"name", rule.name},     {"typedef", rule.typedefPattern}, {"variable", rule.variablePattern},
                  {"unit", rule.unit},     {"factor", rule.factor},          {"offset", rule.offset},
                  {"format", rule.format}, {"description", rule.description}, {"enabled", rule.enabled}};
    // Tests whether a limit is set, not its value: a limit of 0 is written, an unset one leaves
    // its key out.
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
  return platform::readJsonFileWith<RuleSet>(path, [](const platform::JsonNode& root) {
    root.requireObject();
    RuleSet rules;
    if (const auto conversions = root.find("conversions")) {
      for (const platform::JsonNode& entry : conversions->entries()) {
        entry.requireObject();
        ConversionRule rule;
        rule.name = entry.text("name", "");
        rule.typedefPattern = entry.text("typedef", "");
        rule.variablePattern = entry.text("variable", "");
        rule.unit = entry.text("unit", "");
        rule.format = entry.text("format", "");
        rule.description = entry.text("description", "");
        rule.factor = entry.number("factor", 1.0);
        rule.offset = entry.number("offset", 0.0);
        // Absent keys leave the limit unset; a default number here would turn "no limit" into a
        // real one.
        if (const auto min = entry.find("min")) rule.min = min->number();
        if (const auto max = entry.find("max")) rule.max = max->number();
        rule.enabled = entry.flag("enabled", true);
        rules.conversions.push_back(std::move(rule));
      }
    }
    if (const auto kinds = root.find("kinds")) {
      for (const platform::JsonNode& entry : kinds->entries()) {
        entry.requireObject();
        KindRule rule;
        rule.variablePattern = entry.text("variable", "");
        rule.typedefPattern = entry.text("typedef", "");
        // Exactly "measurement" gives a measurement; a missing key or other text gives a
        // parameter.
        rule.kind = entry.text("kind", "parameter") == "measurement" ? ObjectKind::Measurement : ObjectKind::Parameter;
        rule.enabled = entry.flag("enabled", true);
        rules.kinds.push_back(std::move(rule));
      }
    }
    return rules;
  });
}

} // namespace q7::studio
