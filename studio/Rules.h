#pragma once

// Conversion rules (a linear conversion for matching variables) and kind rules
// (measurement or parameter for new variables), matched by glob patterns on a
// variable's name and its typedef chain; the first enabled match wins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace q7::studio {

enum class ObjectKind : std::uint8_t { Measurement = 0, Parameter = 1 };

const char* objectKindText(ObjectKind kind); // "measurement", "parameter"

// elf2a2l::globMatch, under the name the rules and --add patterns know it by.
bool globMatch(std::string_view pattern, std::string_view text);

struct ConversionRule {
  std::string name;
  std::string typedefPattern;
  std::string variablePattern;
  std::string unit;
  double factor = 1.0;
  double offset = 0.0;
  std::string format;
  std::optional<double> min;
  std::optional<double> max;
  std::string description;
  bool enabled = true;

  // The pattern test alone; `enabled` is the lookups' business.
  bool matches(std::string_view name, const std::vector<std::string>& typedefs) const;
};

// The COMPU_METHOD a conversion rule writes: "Q7R_" and the rule's name, or
// "rule" and its number from 1 when it has none. A method of that name is the
// rule's own.
std::string compuMethodName(const std::vector<ConversionRule>& rules, int ruleIndex);
// The rule as messages name it: rule "speed", or rule 3 when it has no name.
std::string ruleLabel(const ConversionRule& rule, int ruleIndex);

struct KindRule {
  std::string variablePattern;
  std::string typedefPattern;
  ObjectKind kind = ObjectKind::Parameter;
  bool enabled = true;

  bool matches(std::string_view name, const std::vector<std::string>& typedefs) const;
};

struct RuleSet {
  std::vector<ConversionRule> conversions;
  std::vector<KindRule> kinds;

  // Position of the first enabled matching rule, -1 when none.
  int findConversionRule(std::string_view name, const std::vector<std::string>& typedefs) const;
  // Measurement when no enabled rule matches.
  ObjectKind findKindRule(std::string_view name, const std::vector<std::string>& typedefs) const;
};

// The lookups of a RuleSet for many variables at once, as the plan makes them:
// the typedef patterns are tested once per distinct typedef chain, so the cost
// per variable is a hash of its chain and the variable patterns of the few
// rules whose typedef part passed. Gives what findConversionRule and
// findKindRule give; valid while the rule list it was made from is unchanged.
class RuleLookup {
public:
  explicit RuleLookup(const std::vector<ConversionRule>& rules);
  explicit RuleLookup(const std::vector<KindRule>& rules);

  // Position of the first enabled matching rule, -1 when none.
  int find(std::string_view name, const std::vector<std::string>& typedefs);

private:
  struct Patterns {
    std::string_view variable;
    std::string_view typedefs;
  };
  struct ChainHash {
    std::size_t operator()(const std::vector<std::string>& chain) const;
  };
  const std::vector<int>& candidates(const std::vector<std::string>& typedefs);

  std::vector<Patterns> rules_; // enabled rules only, by position
  std::vector<int> positions_;
  std::unordered_map<std::vector<std::string>, std::vector<int>, ChainHash> byChain_;
};

} // namespace q7::studio
