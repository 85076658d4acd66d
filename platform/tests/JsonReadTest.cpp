// The checked reading of JSON: syntax errors with their place and what was
// wrong, members by path with what was expected and found, numbers that fit
// their field, booleans by the rule asked for; none of it in the JSON
// library's words.
#include "platform/JsonRead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace q7::platform {
namespace {

using json = nlohmann::json;

// The message of what `read` throws, or "" when it does not.
std::string errorOf(const std::function<void()>& read) {
  // Only JsonError is caught. An exception of the JSON library's own type passes through and fails
  // the calling test, so a reader that lets one out cannot match an expected message.
  try {
    read();
  } catch (const JsonError& error) {
    return error.what();
  }
  return "";
}

TEST(JsonRead, SyntaxErrorsSayWhereAndWhat) {
  struct Case {
    const char* text;
    JsonComments comments;
    const char* message;
  };
  constexpr auto allowed = JsonComments::allowed;
  constexpr auto refused = JsonComments::refused;
  const Case cases[] = {
      {"", refused, "line 1, column 1: the text is empty"},
      {" \n\t ", refused, "line 2, column 3: the text is empty"},
      {"// nothing\n/* at all */", allowed, "line 2, column 13: the text is empty"},
      {"{\"a\": [1, 2", refused, "line 1, column 12: the text ends before the value is complete"},
      {"{\"a\" 1}", refused, "line 1, column 6: found a number where \":\" was expected"},
      {"{\"a\": 1 \"b\": 2}", refused, "line 1, column 9: found a string where \",\" or \"}\" was expected"},
      {"[1 2]", refused, "line 1, column 4: found a number where \",\" or \"]\" was expected"},
      {"{\"a\": 1,\n}", refused, "line 2, column 1: found \"}\" where a member name in double quotes was expected"},
      {"{a: 1}", refused, "line 1, column 2: the word \"a\" where a value was expected"},
      {"[1,\n  tru]", refused, "line 2, column 3: the word \"tru\" where a value was expected"},
      {"[']", refused, "line 1, column 2: \"'\" where a value was expected"},
      {"{} x", refused, "line 1, column 4: more text after the value"},
      {"{} // note", refused, "line 1, column 4: a comment, which this file cannot hold"},
      {"// note\n{}", refused, "line 1, column 1: a comment, which this file cannot hold"},
      {"{} /* open", allowed, "line 1, column 11: an unfinished comment"},
      {"\"a\tb\"", refused, "line 1, column 3: a control character inside a string"},
      // (the byte after the lead byte shows the sequence broken)
      {"\"caf\xe9\"", refused, "line 1, column 6: a string that is not UTF-8"},
      {"[\"open]", refused, "line 1, column 8: a string without its closing quote"},
      {"\"\\q\"", refused, "line 1, column 3: an invalid escape sequence in a string"},
      {"[-x]", refused, "line 1, column 3: an invalid number"},
      {"[1e999]", refused, "line 1, column 2: a number too large to be held"},
      {"\xef\xbb", refused, "line 1, column 3: an invalid byte order mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf([&] { (void)parseJsonText(c.text, c.comments); }), c.message);
  }
  // A complete byte order mark is skipped even where comments are refused, and so differs from the
  // cut one in the table above.
  EXPECT_EQ(parseJsonText("\xef\xbb\xbf{\"a\": 1}", JsonComments::refused), json({{"a", 1}}));
  // The line comment has to stop at the newline, or the 2 and the closing bracket would be lost
  // with it.
  EXPECT_EQ(parseJsonText("/* a */ [1, // b\n 2]", JsonComments::allowed), json({1, 2}));
}

// Paths are built while the nodes are walked: a dot before a member, an index from 0 in brackets
// for an element. A key that is empty or holds a dot is quoted in brackets, since "odd.a.b" would
// otherwise read as three levels.
TEST(JsonRead, MembersNamedByTheirPath) {
  const json document = json::parse(R"({"udp": {"port": "5555"}, "list": [1, {"x": null}], "flag": 1,
                                        "odd": {"a.b": [], "": 1}, "n": 2.5})");
  const JsonNode root(document);
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* message;
  };
  // The reads are stored as lambdas and not run here, because each has to throw inside errorOf.
  // They capture the root and the document by reference and are used up before this test ends.
  const Case cases[] = {
      {"text", [&] { (void)root.at("udp").at("port").integer<std::uint16_t>(); },
       "member \"udp.port\": a number was expected, found a string"},
      {"missing", [&] { (void)root.at("udp").at("host"); }, "member \"udp.host\" is missing"},
      {"element", [&] { (void)root.at("list").elements()[1].at("x").text(); },
       "member \"list[1].x\": a string was expected, found null"},
      {"flag", [&] { (void)root.flag("flag", false); }, "member \"flag\": true or false was expected, found a number"},
      {"no object", [&] { (void)root.at("list").find("a"); }, "member \"list\": an object was expected, found an array"},
      {"no array", [&] { (void)root.at("udp").elements(); }, "member \"udp\": an array was expected, found an object"},
      {"too short", [&] { (void)root.at("list").elements(3); },
       "member \"list\": an array of at least 3 elements was expected, found 2"},
      {"quoted key", [&] { (void)root.at("odd").at("a.b").text(); },
       "member \"odd['a.b']\": a string was expected, found an array"},
      {"quoted key at the top", [&] { (void)root.at("odd").members()[0].second.text(); },
       "member \"odd['']\": a string was expected, found a number"},
      {"top level", [&] { (void)JsonNode(document.at("list")).requireObject(); },
       "the top level: an object was expected, found an array"},
      {"fail", [&] { root.at("n").fail("not allowed here"); }, "member \"n\": not allowed here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.read), c.message);
  }
  // Entries as the library walks a value.
  EXPECT_EQ(root.at("list").entries().size(), 2u);
  // The library keeps object members sorted by key, so the empty key comes before "a.b" although
  // the text above has it second.
  EXPECT_EQ(root.at("odd").entries().at(0).path(), "odd['']");
  // A number is walked as one entry, which is the value itself, so its path gains nothing. Null
  // has no entries at all.
  EXPECT_EQ(root.at("n").entries().at(0).path(), "n");
  EXPECT_TRUE(JsonNode(json()).entries().empty());
}

TEST(JsonRead, NumbersFitTheirFieldAndBooleansFollowTheRuleAsked) {
  // Going through the parser gives each number the kind a file would give it: "128" becomes an
  // integer, "-129.0" a floating-point value.
  const auto node = [](const char* text) { return json::parse(text); };
  // Reads the text into the narrowest signed field, where the limits are easy to reach. Booleans
  // count as 1 and 0 here unless the call refuses them.
  const auto integer8 = [&](const char* text, JsonBooleans booleans = JsonBooleans::asNumbers) {
    const json value = node(text);
    return JsonNode(value, "x").integer<std::int8_t>(booleans);
  };
  EXPECT_EQ(integer8("-128"), -128);
  EXPECT_EQ(integer8("127.9"), 127);  // the whole part
  // The range applies after the fraction is dropped: -128.9 becomes -128 and fits, while -129.0
  // below does not.
  EXPECT_EQ(integer8("-128.9"), -128);
  EXPECT_EQ(integer8("true"), 1);
  EXPECT_EQ(integer8("false"), 0);
  EXPECT_EQ(errorOf([&] { integer8("128"); }), "member \"x\": 128 is out of range (-128 to 127)");
  EXPECT_EQ(errorOf([&] { integer8("-129.0"); }), "member \"x\": -129.0 is out of range (-128 to 127)");
  EXPECT_EQ(errorOf([&] { integer8("true", JsonBooleans::refused); }),
            "member \"x\": a number was expected, found a boolean");
  // The largest unsigned 64-bit value must not pass through a double, which would round it up to 2
  // to the 64th. Read as a signed field it must be refused, not wrapped to -1.
  const json big = node("18446744073709551615");
  EXPECT_EQ(JsonNode(big).integer<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(errorOf([&] { (void)JsonNode(big, "y").integer<std::int64_t>(); }),
            "member \"y\": 18446744073709551615 is out of range (-9223372036854775808 to 9223372036854775807)");
  const json minusOne = node("-1");
  EXPECT_EQ(errorOf([&] { (void)JsonNode(minusOne, "z").integer<std::uint32_t>(); }),
            "member \"z\": -1 is out of range (0 to 4294967295)");

  const json flag = node("true");
  // Unlike the helper above, number() without an argument refuses a boolean; the caller has to ask
  // for it to count as 1.
  EXPECT_EQ(errorOf([&] { (void)JsonNode(flag, "d").number(); }), "member \"d\": a number was expected, found a boolean");
  EXPECT_EQ(JsonNode(flag).number(JsonBooleans::asNumbers), 1.0);
  const json half = node("0.5");
  EXPECT_EQ(JsonNode(half).number(), 0.5);
}

// A JsonError already has the wording meant for the user and passes unchanged. The library's
// exceptions start their text with a "json.exception" tag, which must not reach the user.
TEST(JsonRead, NoLibraryTextEscapes) {
  EXPECT_EQ(jsonErrorText(JsonError("member \"a\": x")), "member \"a\": x");
  try {
    (void)json::parse("[1]").at("a");
  } catch (const json::exception& error) {
    const std::string text = jsonErrorText(error);
    EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
  }
}

} // namespace
} // namespace q7::platform
