#pragma once

// Conversion rules (a linear conversion for matching variables) and kind rules
// (measurement or parameter for new variables), matched by glob patterns on a
// variable's name and its typedef chain; the first enabled match wins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7::studio {

enum class ObjectKind : std::int32_t { Measurement = 0, Parameter = 1 };

const char* objectKindText(ObjectKind kind); // "measurement", "parameter"

// '*' any run of bytes, '?' one byte, everything else itself; no escapes.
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
  bool matches(const std::string& name, const std::vector<std::string>& typedefs) const;
};

struct KindRule {
  std::string variablePattern;
  std::string typedefPattern;
  ObjectKind kind = ObjectKind::Parameter;
  bool enabled = true;

  bool matches(const std::string& name, const std::vector<std::string>& typedefs) const;
};

struct RuleSet {
  std::vector<ConversionRule> conversions;
  std::vector<KindRule> kinds;

  // Position of the first enabled matching rule, -1 when none.
  int findConversionRule(const std::string& name, const std::vector<std::string>& typedefs) const;
  // Measurement when no enabled rule matches.
  ObjectKind findKindRule(const std::string& name, const std::vector<std::string>& typedefs) const;
};

} // namespace q7::studio
