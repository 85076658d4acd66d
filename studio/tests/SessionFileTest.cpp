// The session file's text, its relative paths and its reader.
#include <gtest/gtest.h>

#include "studio/SessionFile.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::studio {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

// Writes and reads session files in a temporary folder and pins their JSON text, defaults and
// error messages. Paths are stored relative to the folder of the session file and joined to that
// folder again on reading, so a session can move together with its files. Added variables and
// kinds are stored as objects keyed by name. The later tests cover empty and absolute paths,
// malformed members, and names whose bytes are not valid UTF-8.
TEST(SessionFile, ExactTextAndRelativePaths) {
  q7::test::TempDir dir;
  SessionFile session;
  session.elf = dir / "work" / "build" / "app.elf";
  session.a2l = dir / "work" / "app.a2l";
  session.rules = dir / "rules" / "r.q7rules";
  // Given out of order on purpose: the file lists the names sorted, and the quote and the
  // backslash have to be escaped.
  session.added = {{"b\xc3\xa4r", false}, {"a\"q\\", true}};
  session.kinds = {{"z", ObjectKind::Parameter}, {"m", ObjectKind::Measurement}};
  // Just the session's own folder is created. The ELF, the A2L and the rules file do not exist, so
  // the relative paths must be found without them.
  fs::create_directories(dir / "work");
  const fs::path path = dir / "work" / "s.q7studio";
  ASSERT_TRUE(writeSession(path, session).ok());
  // The raw string is interrupted for the letter because escapes such as \xc3 are not processed
  // inside one.
  EXPECT_EQ(readFile(path), R"({
  "a2l": "app.a2l",
  "added": {
    "a\"q\\": true,
    "b)" "\xc3\xa4" R"(r": false
  },
  "elf": "build/app.elf",
  "kinds": {
    "m": "measurement",
    "z": "parameter"
  },
  "options": {
    "overwriteConversions": false,
    "updateTypes": true
  },
  "rules": "../rules/r.q7rules"
}
)");
  auto back = readSession(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().elf, dir / "work" / "build/app.elf");
  // The ".." stays in the path that is read back; comparing paths does not resolve it, so the
  // expected value has to contain it too.
  EXPECT_EQ(back.value().rules, dir / "work" / "../rules/r.q7rules");
  EXPECT_EQ(back.value().added, session.added);
  EXPECT_EQ(back.value().kinds, session.kinds);
  EXPECT_FALSE(back.value().overwriteConversions);
  EXPECT_TRUE(back.value().updateTypes);
}

TEST(SessionFile, EmptyPathsAndDefaults) {
  q7::test::TempDir dir;
  // An empty path stays empty in both directions. If it were joined to the folder, a session
  // without an ELF would come back naming the folder as one.
  EXPECT_EQ(relativePathText({}, dir.path()), "");
  EXPECT_EQ(resolvePathText("", dir.path()), fs::path());
  EXPECT_EQ(resolvePathText("/abs/app.elf", dir.path()), fs::path("/abs/app.elf"));
  // Leaving out the options and giving an empty options object must lead to the same defaults.
  for (const char* text : {"{}", R"({"options": {}})"}) {
    writeFile(dir / "s.q7studio", text);
    auto read = readSession(dir / "s.q7studio");
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_TRUE(read.value().elf.empty() && read.value().a2l.empty() && read.value().rules.empty());
    EXPECT_FALSE(read.value().overwriteConversions);
    EXPECT_TRUE(read.value().updateTypes);
    EXPECT_TRUE(read.value().added.empty() && read.value().kinds.empty());
  }
  // Any other spelling than "parameter" reads as Measurement here without an error, while the
  // rules file falls back to Parameter.
  writeFile(dir / "s.q7studio", R"({"kinds": {"a": "Parameter", "b": "characteristic", "c": "parameter"}})");
  auto kinds = readSession(dir / "s.q7studio");
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(kinds.value().kinds.at("a"), ObjectKind::Measurement);
  EXPECT_EQ(kinds.value().kinds.at("b"), ObjectKind::Measurement);
  EXPECT_EQ(kinds.value().kinds.at("c"), ObjectKind::Parameter);
}

TEST(SessionFile, ReaderErrors) {
  q7::test::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"added": []})", R"(member "added": an object was expected, found an array)"},
      {R"({"added": {"x": 1}})", R"(member "added.x": true or false was expected, found a number)"},
      {R"({"elf": 3})", R"(member "elf": a string was expected, found a number)"},
      {R"({"options": 3})", R"(member "options": an object was expected, found a number)"},
      {R"({"options": {"updateTypes": "yes"}})", R"(member "options.updateTypes": true or false was expected, found a string)"},
      {R"({"kinds": {"x": 1}})", R"(member "kinds.x": a string was expected, found a number)"},
      {R"({"kinds": {"a b": 1}})", R"(member "kinds['a b']": a string was expected, found a number)"},
      {"[1]", "the top level: an object was expected, found an array"},
      {"{\n\"elf\": \"a\"\n\"a2l\": \"b\"}", R"(line 3, column 1: found a string where "," or "}" was expected)"},
  };
  for (const auto& [text, error] : cases) {
    writeFile(dir / "s.q7studio", text);
    auto read = readSession(dir / "s.q7studio");
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(read.error().message, (dir / "s.q7studio").string() + ": " + error) << text;
  }
  auto missing = readSession(dir / "none.q7studio");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  q7::test::expectNotAFile(q7::test::errorOf([](const std::filesystem::path& path) { return readSession(path); }), "s.q7studio");
}

// The bytes fe, b0 and e9 are not valid UTF-8 where they stand. Variable names and file paths may
// still contain such bytes, and a changed one would no longer name the same variable or file.
TEST(SessionFile, NamesAndPathsThatAreNotUtf8KeepTheirBytes) {
  q7::test::TempDir dir;
  SessionFile session;
  session.added["x\xfe"] = true;
  session.kinds["y\xb0"] = ObjectKind::Parameter;
  session.elf = dir / "caf\xe9.elf";
  ASSERT_TRUE(writeSession(dir / "s.q7studio", session).ok());
  auto back = readSession(dir / "s.q7studio");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().added, session.added);
  EXPECT_EQ(back.value().kinds, session.kinds);
  EXPECT_EQ(back.value().elf, session.elf);
}

} // namespace
} // namespace q7::studio
