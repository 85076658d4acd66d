// Pattern test, rule lookups, and the rules file's text and reader.
#include <algorithm>
#include <gtest/gtest.h>

#include "studio/Rules.h"
#include "studio/RulesFile.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::studio {
namespace {

using q7::test::readFile;
using q7::test::writeFile;

// Pins how conversion and kind rules match a variable and how a rule set goes to disk and back.
// The pattern matcher is tested alone, then through single rules, then through the first-match
// searches of a rule set, and last through RuleLookup, which has to agree with those searches. The
// file tests write into a temporary folder and compare exact text, round-tripped fields or exact
// error messages, so a change of key order, number format or wording shows up here.
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"", "", true},          {"", "a", false},           {"*", "", true},         {"*", "anything", true},
      {"a*", "a", true},       {"a*", "abc", true},        {"a*", "ba", false},     {"*_raw", "x_raw", true},
      {"*_raw", "_raw", true}, {"*_raw", "x_raw2", false}, {"a?c", "abc", true},    {"a?c", "ac", false},
      {"a?c", "abbc", false},  {"a*b*c", "aXbYbZc", true}, {"*a", "aaa", true},     {"ABC", "abc", false},
      {"**", "", true},        {"?", "\xc3\xa4", false},   {"??", "\xc3\xa4", true}, {"a*b", "a*b", true},
      // A '*' of the text is matched by the pattern's wildcard, not used up as a character.
      {"*", "*x", true},       {"*x", "**x", true},        {"a*", "a*", true},      {"*?", "*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// An empty pattern in a rule puts no condition on its side. With both patterns set, both must
// hold, and the typedef pattern holds as soon as one name of the chain matches.
TEST(Rules, PatternsOnNameAndTypedefChain) {
  ConversionRule byName;
  byName.variablePattern = "gear*";
  EXPECT_TRUE(byName.matches("gear_ratio", {}));
  EXPECT_TRUE(byName.matches("gear_ratio", {"x_t"}));

  ConversionRule byTypedef;
  byTypedef.typedefPattern = "*_t";
  // "T_Speed" does not end in "_t", so the match comes from the second name of the chain.
  EXPECT_TRUE(byTypedef.matches("v", {"T_Speed", "speed_t"}));
  // With no typedef in the chain there is nothing the pattern could match, so the rule does not
  // apply.
  EXPECT_FALSE(byTypedef.matches("v", {}));

  ConversionRule both;
  both.typedefPattern = "speed_t";
  both.variablePattern = "front*";
  EXPECT_TRUE(both.matches("front_left", {"wheel_t", "speed_t"}));
  EXPECT_FALSE(both.matches("front_left", {"wheel_t"}));
  EXPECT_FALSE(both.matches("rear_left", {"speed_t"}));

  // The exception to "empty means no condition": with both patterns empty a rule matches nothing,
  // so a newly added blank rule does not take over every variable.
  EXPECT_FALSE(ConversionRule{}.matches("anything", {"t"}));
}

// The order of the rules is their priority. The conversion search returns an index, or -1 for no
// match, while the kind search returns the kind itself.
TEST(Rules, FirstEnabledMatchWins) {
  RuleSet rules;
  rules.conversions.resize(3);
  rules.conversions[0].variablePattern = "a*";
  rules.conversions[1].variablePattern = "ab*";
  // Blank and last in the list: if it matched everything, the search for "x" below would give 2
  // instead of -1.
  rules.conversions[2].variablePattern = "";
  EXPECT_EQ(rules.findConversionRule("abc", {}), 0);
  // A disabled rule is passed over but keeps its place, so the next match is still reported as
  // index 1.
  rules.conversions[0].enabled = false;
  EXPECT_EQ(rules.findConversionRule("abc", {}), 1);
  EXPECT_EQ(rules.findConversionRule("x", {}), -1);

  // No kind rule exists yet, and a variable no rule claims is a measurement.
  EXPECT_EQ(rules.findKindRule("cal_x", {}), ObjectKind::Measurement);
  // The fields are given in the order variable pattern, typedef pattern, kind, enabled.
  rules.kinds.push_back({"cal_*", "", ObjectKind::Parameter, true});
  rules.kinds.push_back({"*", "", ObjectKind::Measurement, true});
  EXPECT_EQ(rules.findKindRule("cal_x", {}), ObjectKind::Parameter);
  rules.kinds[0].enabled = false;
  EXPECT_EQ(rules.findKindRule("cal_x", {}), ObjectKind::Measurement);
}

TEST(RulesFile, EmptyRuleSetText) {
  q7::test::TempDir dir;
  ASSERT_TRUE(writeRules(dir / "r.q7rules", RuleSet{}).ok());
  // Both lists are written even when empty, and the text ends with a newline.
  EXPECT_EQ(readFile(dir / "r.q7rules"), "{\n  \"conversions\": [],\n  \"kinds\": []\n}\n");
}

TEST(RulesFile, ExactTextWithMinWithoutMax) {
  q7::test::TempDir dir;
  RuleSet rules;
  ConversionRule rule;
  rule.name = "speed";
  // A whole number is written with a decimal point, as 1.0 in the text below.
  rule.factor = 1;
  rule.offset = 1e-05;
  // The maximum stays unset and must leave no key behind: the reader rejects null as a limit, so
  // writing null for an unset one would make the file unreadable.
  rule.min = 2.5;
  rules.conversions.push_back(rule);
  rules.kinds.push_back({"cal_*", "", ObjectKind::Measurement, false});
  ASSERT_TRUE(writeRules(dir / "r.q7rules", rules).ok());
  EXPECT_EQ(readFile(dir / "r.q7rules"), R"({
  "conversions": [
    {
      "description": "",
      "enabled": true,
      "factor": 1.0,
      "format": "",
      "min": 2.5,
      "name": "speed",
      "offset": 1e-05,
      "typedef": "",
      "unit": "",
      "variable": ""
    }
  ],
  "kinds": [
    {
      "enabled": false,
      "kind": "measurement",
      "typedef": "",
      "variable": "cal_*"
    }
  ]
}
)");
}

// Sets the fields to values that differ from their defaults, apart from the minimum, so that a
// field lost on the way cannot pass by coming back as its default.
TEST(RulesFile, RoundTripKeepsEveryField) {
  q7::test::TempDir dir;
  RuleSet rules;
  ConversionRule rule;
  // Holds a non-ASCII letter, quotes and a backslash; the last two have to be escaped in JSON and
  // restored by the reader.
  rule.name = "Drehzahl \xc3\xa4 \"quoted\" back\\slash";
  rule.typedefPattern = "T_*";
  rule.variablePattern = "n_?";
  rule.unit = "1/min \xc2\xb0";
  rule.factor = -0.1;
  rule.offset = 1e300;
  rule.format = "%8.2";
  // The mirror of the exact-text test: a maximum without a minimum, so the reader must not make up
  // the missing one.
  rule.max = -3;
  rule.description = "line\nbreak";
  rule.enabled = false;
  rules.conversions.push_back(rule);
  rules.conversions.push_back(ConversionRule{});
  rules.kinds.push_back({"a", "b", ObjectKind::Parameter, true});
  ASSERT_TRUE(writeRules(dir / "r.q7rules", rules).ok());
  EXPECT_NE(readFile(dir / "r.q7rules").find("\xc3\xa4"), std::string::npos); // UTF-8 as it is, no \u escape
  auto back = readRules(dir / "r.q7rules");
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back.value().conversions.size(), 2u);
  const ConversionRule& r = back.value().conversions[0];
  EXPECT_EQ(r.name, rule.name);
  EXPECT_EQ(r.typedefPattern, rule.typedefPattern);
  EXPECT_EQ(r.variablePattern, rule.variablePattern);
  EXPECT_EQ(r.unit, rule.unit);
  // Compared without a tolerance: the number has to be written with enough digits for -0.1 to come
  // back as the very same double.
  EXPECT_EQ(r.factor, rule.factor);
  EXPECT_EQ(r.offset, rule.offset);
  EXPECT_EQ(r.format, rule.format);
  EXPECT_FALSE(r.min.has_value());
  EXPECT_EQ(r.max, rule.max);
  EXPECT_EQ(r.description, rule.description);
  EXPECT_FALSE(r.enabled);
  ASSERT_EQ(back.value().kinds.size(), 1u);
  EXPECT_EQ(back.value().kinds[0].typedefPattern, "b");
  EXPECT_EQ(back.value().kinds[0].kind, ObjectKind::Parameter);
}

TEST(RulesFile, InvalidUtf8AndNonFiniteNumbersDoNotEndTheProgram) {
  q7::test::TempDir dir;
  RuleSet rules;
  // The byte ff cannot occur in valid UTF-8, so a JSON writer that insists on valid text would
  // stop here.
  rules.conversions.emplace_back().name = "bad \xff byte";
  ASSERT_TRUE(writeRules(dir / "r.q7rules", rules).ok());
  auto back = readRules(dir / "r.q7rules");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().conversions[0].name, "bad \xff byte"); // kept, not replaced

  // JSON has no form for infinity. The writer returns an error, and the check below shows that no
  // file is left behind.
  rules.conversions[0].factor = std::numeric_limits<double>::infinity();
  auto refused = writeRules(dir / "inf.q7rules", rules);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
  EXPECT_FALSE(std::filesystem::exists(dir / "inf.q7rules"));

  // 1e999 is well-formed JSON but beyond the largest double, about 1.8e308. The reported column 46
  // counts from 1 and is where the number begins.
  writeFile(dir / "big.q7rules", R"({"conversions": [{"variable": "x", "factor": 1e999}]})");
  auto big = readRules(dir / "big.q7rules");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message,
            (dir / "big.q7rules").string() + ": line 1, column 46: a number too large to be held");
}

TEST(RulesFile, ReaderDefaultsAndErrors) {
  q7::test::TempDir dir;
  struct Case {
    const char* text;
    const char* error; // empty: reads
  };
  // Comments in the text are accepted, and null for a list reads without an error. The members of
  // an object given in place of a list are taken as rules, so {"first": 1} is reported as
  // "conversions.first" and not as a wrong container.
  const Case cases[] = {
      {R"({"conversions": [{"variable": "x"}]})", ""},
      {"{}", ""},
      {R"({"conversions": null})", ""},
      {"// comment\n{\"kinds\": [{\"kind\": \"Measurement\"}, {}, {\"kind\": \"measurement\"}]} /* tail */", ""},
      {R"({"conversions": [{"factor": 2}]})", ""},
      {R"({"conversions": [{"factor": "2"}]})", R"(member "conversions[0].factor": a number was expected, found a string)"},
      // A rules file holds no boolean for a number.
      {R"({"conversions": [{}, {"factor": true}]})",
       R"(member "conversions[1].factor": a number was expected, found a boolean)"},
      {R"({"conversions": [{"min": null}]})", R"(member "conversions[0].min": a number was expected, found null)"},
      {R"({"conversions": [{"name": 3}]})", R"(member "conversions[0].name": a string was expected, found a number)"},
      {R"({"conversions": [{"enabled": 1}]})", R"(member "conversions[0].enabled": true or false was expected, found a number)"},
      {R"({"conversions": {"first": 1}})", R"(member "conversions.first": an object was expected, found a number)"},
      {R"({"kinds": [{"kind": 1}]})", R"(member "kinds[0].kind": a string was expected, found a number)"},
      {"[]", "the top level: an object was expected, found an array"},
      {"", "line 1, column 1: the text is empty"},
      {"{} x", "line 1, column 4: more text after the value"},
  };
  for (const Case& c : cases) {
    writeFile(dir / "r.q7rules", c.text);
    auto read = readRules(dir / "r.q7rules");
    // A case with no expected message must read; the checks after this branch need a failed
    // result.
    if (*c.error == '\0') {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error().text();
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(read.error().message, (dir / "r.q7rules").string() + ": " + c.error) << c.text;
  }

  // Only the exact spelling "measurement" selects that kind. "Measurement" and a missing kind both
  // read as Parameter, unlike the search, which falls back to Measurement when no rule matches.
  writeFile(dir / "r.q7rules", R"({"conversions": [{"variable": "x"}], "kinds": [{"kind": "Measurement"}, {}]})");
  auto read = readRules(dir / "r.q7rules");
  ASSERT_TRUE(read.ok());
  // A rule that names just a variable is usable at once: factor 1 and offset 0 leave the value as
  // it is, no limits are set, and it is enabled.
  const ConversionRule& rule = read.value().conversions.at(0);
  EXPECT_EQ(rule.factor, 1.0);
  EXPECT_EQ(rule.offset, 0.0);
  EXPECT_TRUE(rule.enabled);
  EXPECT_FALSE(rule.min || rule.max);
  EXPECT_EQ(read.value().kinds.at(0).kind, ObjectKind::Parameter);
  EXPECT_EQ(read.value().kinds.at(1).kind, ObjectKind::Parameter);

  // A missing file has its own code, so a caller can tell it from a file with bad content.
  auto missing = readRules(dir / "none.q7rules");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open " + (dir / "none.q7rules").string());
  q7::test::expectNotAFile(q7::test::errorOf([](const std::filesystem::path& path) { return readRules(path); }), "r.q7rules");
}

} // namespace
} // namespace q7::studio

namespace q7::studio {
namespace {

// Compares RuleLookup with the plain searches on one set of rules and variables; the two must not
// differ for any pair, on a first or a repeated question.
TEST(RuleLookup, AnswersAsTheLookupsDo) {
  RuleSet rules;
  // Covers the blank rule, a name alone, a typedef alone, both together, a wildcard name with a
  // typedef, and an exact name.
  const std::pair<const char*, const char*> patterns[] = {{"", ""},        {"gear*", ""},     {"", "*_t"},
                                                          {"front*", "speed_t"}, {"*", "T_?"}, {"x", ""}};
  for (const auto& [variable, typedefPattern] : patterns) {
    ConversionRule rule;
    rule.variablePattern = variable;
    rule.typedefPattern = typedefPattern;
    rules.conversions.push_back(rule);
    rules.kinds.push_back({variable, typedefPattern, ObjectKind::Parameter, true});
  }
  // Different rules are disabled in the two lists, so they answer differently: "gear_ratio" with
  // "speed_t" gives conversion rule 1 but kind rule 2.
  rules.conversions[2].enabled = false;
  rules.kinds[1].enabled = false;
  // Names repeat with other chains, so an answer remembered by name alone would be wrong. "x" with
  // {"T_AB", "wheel_t"} gets conversion rule 5, since "T_?" does not take "T_AB", while "x" with
  // no chain gets 5 by its name as well; for kinds the first gives 2 and the second 5.
  const std::vector<std::pair<std::string, std::vector<std::string>>> variables = {
      {"gear_ratio", {}},           {"gear_ratio", {"speed_t"}}, {"front_left", {"speed_t"}}, {"front_left", {"T_A"}},
      {"x", {"T_AB", "wheel_t"}},   {"x", {}},                   {"y", {"T_B"}},              {"y", {}}};
  RuleLookup conversions(rules.conversions);
  RuleLookup kinds(rules.kinds);
  for (int pass = 0; pass < 2; ++pass) // the second pass answers from the chains seen in the first
    for (const auto& [name, chain] : variables) {
      EXPECT_EQ(conversions.find(name, chain), rules.findConversionRule(name, chain)) << name;
      // The lookup gives an index, negative for none, which has to be turned into Measurement
      // before it can be compared with the kind search.
      const int kind = kinds.find(name, chain);
      EXPECT_EQ(kind < 0 ? ObjectKind::Measurement : rules.kinds[static_cast<std::size_t>(kind)].kind,
                rules.findKindRule(name, chain));
      // The kind alone does not say whether a rule matched or the default applied, so that is
      // worked out here from the rules. The named captures give the lambda plain references, as
      // not every compiler lets it capture structured bindings directly.
      const bool anyKindRuleMatches = std::any_of(rules.kinds.begin(), rules.kinds.end(),
          [&name = name, &chain = chain](const KindRule& rule) { return rule.enabled && rule.matches(name, chain); });
      EXPECT_EQ(kind >= 0, anyKindRuleMatches) << name;
    }
}

} // namespace
} // namespace q7::studio
