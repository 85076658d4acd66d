/*
 * Matches variables to conversion and kind rules by glob patterns, and builds the names and labels
 * the rules go by. RuleSet walks its list for one variable at a time, while RuleLookup keeps the
 * patterns of the enabled rules, filters them once per typedef chain in candidates() and tests the
 * variable patterns in find(). Both ways must accept the same rules, so a change to patternsMatch
 * has to be made in candidates() and find() too.
 */
#include "studio/Rules.h"

#include "elf/A2lNames.h"

namespace q7::studio {

namespace {

bool patternsMatch(const std::string& variablePattern, const std::string& typedefPattern, std::string_view name,
                   const std::vector<std::string>& typedefs) {
  // An empty pattern sets no condition, but a rule with both patterns empty matches nothing, so a
  // blank rule does not catch all variables.
  if (typedefPattern.empty()) return !variablePattern.empty() && globMatch(variablePattern, name);
  bool inChain = false;
  for (const std::string& typedefName : typedefs)
    if (globMatch(typedefPattern, typedefName)) {
      inChain = true;
      break;
    }
  return inChain && (variablePattern.empty() || globMatch(variablePattern, name));
}

} // namespace

std::string ruleLabel(const ConversionRule& rule, int ruleIndex) {
  return rule.name.empty() ? "rule " + std::to_string(ruleIndex + 1) : "rule \"" + rule.name + "\"";
}

std::string compuMethodName(const std::vector<ConversionRule>& rules, int ruleIndex) {
  const std::string& name = rules.at(static_cast<std::size_t>(ruleIndex)).name;
  return "Q7R_" + elf2a2l::sanitizeIdentifier(name.empty() ? "rule" + std::to_string(ruleIndex + 1) : name);
}

const char* objectKindText(ObjectKind kind) { return kind == ObjectKind::Parameter ? "parameter" : "measurement"; }

bool globMatch(std::string_view pattern, std::string_view text) { return elf2a2l::globMatch(pattern, text); }

bool ConversionRule::matches(std::string_view variable, const std::vector<std::string>& typedefs) const {
  return patternsMatch(variablePattern, typedefPattern, variable, typedefs);
}

bool KindRule::matches(std::string_view variable, const std::vector<std::string>& typedefs) const {
  return patternsMatch(variablePattern, typedefPattern, variable, typedefs);
}

int RuleSet::findConversionRule(std::string_view name, const std::vector<std::string>& typedefs) const {
  for (std::size_t i = 0; i < conversions.size(); ++i)
    if (conversions[i].enabled && conversions[i].matches(name, typedefs)) return static_cast<int>(i);
  return -1;
}

ObjectKind RuleSet::findKindRule(std::string_view name, const std::vector<std::string>& typedefs) const {
  for (const KindRule& rule : kinds)
    if (rule.enabled && rule.matches(name, typedefs)) return rule.kind;
  return ObjectKind::Measurement;
}

RuleLookup::RuleLookup(const std::vector<ConversionRule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].enabled) {
      // These are views of the rules' strings, so editing or removing a rule leaves them dangling.
      // With rules 0 and 2 enabled, positions_ is 0, 2, and index 1 here leads back to rule 2.
      rules_.push_back({rules[i].variablePattern, rules[i].typedefPattern});
      positions_.push_back(static_cast<int>(i));
    }
}

RuleLookup::RuleLookup(const std::vector<KindRule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].enabled) {
      rules_.push_back({rules[i].variablePattern, rules[i].typedefPattern});
      positions_.push_back(static_cast<int>(i));
    }
}

std::size_t RuleLookup::ChainHash::operator()(const std::vector<std::string>& chain) const {
  // The multiplication makes the order of the names count. Equal hashes of different chains cost
  // only time, as the map compares the chains themselves.
  std::size_t hash = chain.size();
  for (const std::string& name : chain) hash = hash * 1000003u ^ std::hash<std::string_view>()(name);
  return hash;
}

// The enabled rules, in order, whose typedef part holds for the chain.
const std::vector<int>& RuleLookup::candidates(const std::vector<std::string>& typedefs) {
  const auto known = byChain_.find(typedefs);
  if (known != byChain_.end()) return known->second;
  std::vector<int> list;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const Patterns& rule = rules_[r];
    bool passes = false;
    if (rule.typedefs.empty()) {
      // A rule with no pattern at all is dropped here, which lets find() read an empty variable
      // pattern as no condition.
      passes = !rule.variable.empty();
    } else {
      for (const std::string& name : typedefs)
        if (globMatch(rule.typedefs, name)) {
          passes = true;
          break;
        }
    }
    if (passes) list.push_back(static_cast<int>(r));
  }
  // The reference stays valid when later chains are added, because an unordered_map does not move
  // its elements on a rehash.
  return byChain_.emplace(typedefs, std::move(list)).first->second;
}

int RuleLookup::find(std::string_view name, const std::vector<std::string>& typedefs) {
  if (rules_.empty()) return -1;
  // Candidates are in ascending order, so the first hit is the earliest enabled rule.
  for (const int r : candidates(typedefs)) {
    const Patterns& rule = rules_[static_cast<std::size_t>(r)];
    if (rule.variable.empty() || globMatch(rule.variable, name)) return positions_[static_cast<std::size_t>(r)];
  }
  return -1;
}

} // namespace q7::studio
