/*
 * Cuts a search line into wildcard terms and tests them against a row's text fields. The terms are
 * folded to lower case once when they are split, so matching has to fold the field text alone.
 */
#include "workbench/displays/SignalSearch.h"

#include "platform/GlobMatch.h"

namespace q7::gui {
namespace {

// The "C" locale's classes, whatever locale the process runs in.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); }

} // namespace

std::vector<std::string> splitSearchTerms(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  auto endWord = [&] {
    // An empty word adds no term, so repeated spaces do no harm: "Oil  temp" gives "*oil*" and
    // "*temp*".
    if (!word.empty()) terms.push_back("*" + word + "*");
    word.clear();
  };
  for (char c : text) {
    if (isSpace(static_cast<unsigned char>(c))) endWord();
    else word.push_back(lower(static_cast<unsigned char>(c)));
  }
  // The last word has no space behind it to end it.
  endWord();
  return terms;
}

bool matchesAllTerms(const std::vector<std::string>& terms, std::initializer_list<std::string_view> fields) {
  for (const std::string& term : terms) {
    bool matched = false;
    for (std::string_view field : fields) {
      if (wildcardMatch(term, field)) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  return platform::globMatch(pattern, text, true);
}

} // namespace q7::gui
