/*
 * Checks the signal search in its three steps. The typed text is split into lower-case terms
 * wrapped in stars, a single pattern is matched against a single text, and a signal is found when
 * each term matches at least one of its fields. The matcher folds only the text, so it relies on
 * the splitter having lowered the pattern.
 */
#include <gtest/gtest.h>

#include "workbench/displays/SignalSearch.h"

namespace q7::gui {
namespace {

using Terms = std::vector<std::string>;

TEST(SignalSearch, SplitsAtAsciiWhiteSpaceIntoLowerCaseTermsWrappedInStars) {
  struct Case {
    std::string text;
    Terms terms;
  };
  // Stars and question marks typed by the user stay inside the term as wildcards, so "eng*spd"
  // becomes "*eng*spd*".
  const Case cases[] = {
      {"  Speed   RPM ", {"*speed*", "*rpm*"}},
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"eng*spd", {"*eng*spd*"}},
      {"a?c A?C", {"*a?c*", "*a?c*"}}, // duplicates kept
      {"\xC3\x9C" "Ab", {"*\xC3\x9C" "ab*"}}, // bytes from 0x80 up unchanged
      {"x\xA0y", {"*x\xA0y*"}},               // no-break space is no separator in "C"
  };
  for (const Case& c : cases) EXPECT_EQ(splitSearchTerms(c.text), c.terms) << '"' << c.text << '"';
}

TEST(SignalSearch, WildcardMatchTable) {
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  // A star must be able to give way: for "*ab*" on "aab" the try at the first 'a' fails on the
  // second, and the match starts again one character later. A star in the text is an ordinary
  // character.
  const Case cases[] = {
      {"*speed*", "EngineSpeed", true},
      {"*speed*", "SPEED_kmh", true},
      {"*speed*", "speed", true},
      {"*speed*", "Spe ed", false},
      {"*eng*spd*", "Engine_Spd_Raw", true},
      {"*a?c*", "xabcx", true},
      {"*a?c*", "xacx", false},
      {"*?*", "x", true},
      {"*?*", "", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"*a*b", "aXb", true},
      {"a*", "", false},
      {"**", "", true},
      {"*ab*", "aab", true},
      {"*a*", "*xa", true},
      {"*Speed*", "Speed", false},                    // the pattern is not folded
      {"*\xC3\x9C*", "\xC3\xBC", false},              // Ü does not find ü
      {"*\xC3\x9C*", "x\xC3\x9Cy", true},
      {"abc", "abcd", false},
      {"a?", "a", false},                              // '?' is never empty
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.match) << '"' << c.pattern << "\" on \"" << c.text << '"';
}

TEST(SignalSearch, EveryTermMustMatchSomeField) {
  // Gives "*rpm*" and "*engine*"; the order of the terms does not matter, and one field may
  // satisfy both.
  const Terms both = splitSearchTerms("RPM engine");
  EXPECT_TRUE(matchesAllTerms(both, {"rpm_actual", "", "Engine speed", "1/min"}));
  EXPECT_TRUE(matchesAllTerms(both, {"x", "Engine RPM", "", ""}));
  EXPECT_FALSE(matchesAllTerms(both, {"rpm_actual", "", "speed", "1/min"}));
  EXPECT_TRUE(matchesAllTerms(both, {"x", "", "Engine", "rpm"})); // any field for any term
  EXPECT_FALSE(matchesAllTerms(both, {"", "", "engine", ""}));
  // Without fields no term can match, while without terms there is nothing to fail, so an empty
  // search finds everything.
  EXPECT_FALSE(matchesAllTerms(both, {}));
  EXPECT_TRUE(matchesAllTerms({}, {}));
  EXPECT_TRUE(matchesAllTerms(splitSearchTerms("   "), {"anything"}));
  // Punctuation in a field is not skipped: "kmh" misses "km/h", but the '?' in "km?h" stands for
  // the slash.
  EXPECT_FALSE(matchesAllTerms(splitSearchTerms("kmh"), {"speed", "", "", "km/h"}));
  EXPECT_TRUE(matchesAllTerms(splitSearchTerms("km?h"), {"speed", "", "", "km/h"}));
}

} // namespace
} // namespace q7::gui
