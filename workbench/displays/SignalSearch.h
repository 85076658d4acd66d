#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace q7::gui {

// The browser's search line: lower-cased words cut at ASCII white space, each
// wrapped in '*' so that a plain word matches anywhere in a field.
std::vector<std::string> splitSearchTerms(std::string_view text);

// True when every term matches at least one field; true for no terms.
bool matchesAllTerms(const std::vector<std::string>& terms, std::initializer_list<std::string_view> fields);

// The whole text against the whole pattern: '*' any run, '?' one byte; only
// the text is folded to ASCII lower case. Allocates nothing.
bool wildcardMatch(std::string_view pattern, std::string_view text);

} // namespace q7::gui
