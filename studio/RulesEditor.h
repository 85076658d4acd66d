#pragma once

// The decisions of the rules editor that need no window.

#include <cstddef>
#include <optional>
#include <string>

#include "studio/Rules.h"

namespace q7::studio {
class StudioApp;
}

namespace q7::studio {

// The header of conversion rule `index` (0-based) matching `matches` rows:
// "<name or 'rule N'>  (K match[es])###rule".
std::string conversionRuleLabel(const ConversionRule& rule, std::size_t index, std::size_t matches);

// The leading number of an edited text, as strtod reads it: "12abc" is 12,
// "abc" and "" are unset. A text that reads as infinite or not-a-number
// gives nullopt in `accepted`, so the caller keeps its value.
struct OptionalNumberEdit {
  bool accepted = true;
  std::optional<double> value;
};
OptionalNumberEdit parseOptionalNumber(const std::string& text);

// What "New conversion rule" appends: "rule<N+1>", or named after the first
// typedef of the variable the Details tab shows, matching that typedef.
ConversionRule newConversionRule(const StudioApp& app);

} // namespace q7::studio
