/*
 * Checks how the workbench settings are found, read, saved and kept up to date as a list of recent
 * projects. Tests of the default location run in a fixture that redirects the per-user folder
 * through environment variables; the others pass explicit paths inside a temporary folder. Reading
 * is driven by a table of file texts, each paired with either the settings or the exact message it
 * must give. Saving is proved by reading the file back, and the recent list is tested in memory
 * alone.
 */
#include "workbench/project/Settings.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/ProcessServices.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"
#include "workbench/project/tests/ProjectFixtures.h"

namespace q7::gui {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

// Points the per-user folder at a test folder for the test's duration.
class SettingsFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // The value is copied before setEnv runs, because the pointer getenv returns may no longer be
    // valid once the environment changes.
    if (const char* old = std::getenv("APPDATA")) oldAppData_ = old;
    platform::setEnv("APPDATA", dir_.path().c_str());
  }
  void TearDown() override {
    // A variable that was not set before is removed again, since an empty value would differ from
    // a missing one for later tests in this process.
    if (oldAppData_) platform::setEnv("APPDATA", oldAppData_->c_str());
    else ::unsetenv("APPDATA");
  }
  const fs::path& home() const { return dir_.path(); }

private:
  // GoogleTest builds a new fixture object for each test, so no test sees files another one left
  // here.
  TempDir dir_;
  std::optional<std::string> oldAppData_;
};

TEST_F(SettingsFolder, DefaultPathsAndTheOlderFolder) {
  EXPECT_EQ(defaultSettingsPath(), home() / "orvane" / "settings.json");
  EXPECT_EQ(olderSettingsPath(), home() / "velmar" / "settings.json");

  // Neither folder holds a file yet, and that counts as success with default settings.
  auto none = loadSettings(defaultSettingsPath());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), Settings{});
  EXPECT_TRUE(none.value().packRecordings);

  fs::create_directories(home() / "velmar");
  // The older format names a single project; with no recentProjects member beside it, loading
  // turns lastProject into a list of one.
  const std::string older = R"({"packRecordings": false, "lastProject": "/p/old.q7p"})";
  writeFile(olderSettingsPath(), older);
  auto loaded = loadSettings(defaultSettingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_FALSE(loaded.value().packRecordings);
  EXPECT_EQ(loaded.value().recentProjects, std::vector<fs::path>{"/p/old.q7p"});
  // A path given by the user gets no fallback.
  EXPECT_EQ(loadSettings(home() / "other.json").value(), Settings{});

  // The first write goes to the new folder; the older file stays as it was.
  ASSERT_TRUE(saveSettings(defaultSettingsPath(), loaded.value()).ok());
  EXPECT_EQ(readFile(olderSettingsPath()), older);
  // The text is compared byte for byte: lastProject is now an entry of recentProjects, and the
  // import size limit, still at its default, is not written.
  EXPECT_EQ(readFile(defaultSettingsPath()),
            "{\n  \"packRecordings\": false,\n  \"recentProjects\": [\n    \"/p/old.q7p\"\n  ],\n"
            "  \"reopenLastProject\": false\n}\n");
  EXPECT_EQ(test::pythonRedumpDifferences({defaultSettingsPath()}), "");

  // A broken default file is an error, not a reason to read the older one.
  writeFile(defaultSettingsPath(), "");
  // The valid older file is still in place, so a fallback would show up here as a successful read.
  auto broken = loadSettings(defaultSettingsPath());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, defaultSettingsPath().string() + ": line 1, column 1: the text is empty");
}

TEST_F(SettingsFolder, WithoutAppDataTheConfigFolder) {
  ::unsetenv("APPDATA");
  // With APPDATA gone, the same orvane/settings.json is expected below XDG_CONFIG_HOME.
  platform::setEnv("XDG_CONFIG_HOME", home().c_str());
  EXPECT_EQ(defaultSettingsPath(), home() / "orvane" / "settings.json");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Settings, ReadCases) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  struct Case {
    const char* text;
    std::optional<Settings> expected; // empty: the read fails
    const char* error = "";           // the failure's message after the path and ": "
  };
  // Settings values are given in the order packRecordings, reopenLastProject, recentProjects,
  // importSizeLimit. Duplicates in recentProjects survive reading, and lastProject counts only
  // when that list is missing or empty. Columns start at 1: in the text with tru, the member name
  // and its quotes fill columns 2 to 17, the colon is 18, the blank 19, so the bad word starts at
  // 20.
  const std::vector<Case> cases = {
      {"{}", Settings{}},
      {R"({"reopenLastProject": true, "packRecordings": false})", Settings{false, true, {}}},
      {"// comment\n{\"recentProjects\": [\"/a.q7p\", \"/b.q7p\", \"/a.q7p\"]}",
       Settings{true, false, {"/a.q7p", "/b.q7p", "/a.q7p"}}},
      {R"({"recentProjects": [], "lastProject": "/last.q7p"})", Settings{true, false, {"/last.q7p"}}},
      {R"({"lastProject": ""})", Settings{true, false, {""}}},
      {R"({"recentProjects": ["/r.q7p"], "lastProject": "/last.q7p"})", Settings{true, false, {"/r.q7p"}}},
      {R"({"importSizeLimit": 1048576})", Settings{true, false, {}, 1048576}},
      {R"({"importSizeLimit": "2G"})", std::nullopt, R"(member "importSizeLimit": a number was expected, found a string)"},
      {R"({"importSizeLimit": -1})", std::nullopt,
       R"(member "importSizeLimit": -1 is out of range (0 to 18446744073709551615))"},
      {R"({"importSizeLimit": true})", std::nullopt,
       R"(member "importSizeLimit": a number was expected, found a boolean)"},
      {R"({"recentProjects": ["/r.q7p", 5]})", std::nullopt,
       R"(member "recentProjects[1]": a string was expected, found a number)"},
      {R"({"recentProjects": "/r.q7p"})", std::nullopt, R"(member "recentProjects": an array was expected, found a string)"},
      {R"({"lastProject": 1})", std::nullopt, R"(member "lastProject": a string was expected, found a number)"},
      {R"({"packRecordings": 1})", std::nullopt, R"(member "packRecordings": true or false was expected, found a number)"},
      {"[]", std::nullopt, "the top level: an object was expected, found an array"},
      {"{\"recentProjects\": [\"\xff\"]}", std::nullopt, "line 1, column 22: a string that is not UTF-8"},
      {"{\"packRecordings\": tru}", std::nullopt, "line 1, column 20: the word \"tru\" where a value was expected"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure; an ASSERT that fails below leaves the whole test, so later
    // cases do not run.
    SCOPED_TRACE(c.text);
    writeFile(file, c.text);
    auto read = loadSettings(file);
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read.value(), *c.expected);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().code, ErrorCode::invalidArgument);
      EXPECT_EQ(read.error().message, file.string() + ": " + c.error);
    }
  }
  // No file is no error, but something else at the path is.
  q7::test::expectNotAFile(q7::test::errorOf([](const fs::path& path) { return loadSettings(path); }), "settings.json");
}

TEST(Settings, SaveCreatesTheFolderAndFailsCleanly) {
  TempDir dir;
  const fs::path file = dir / "a" / "b" / "settings.json";
  // A path whose bytes are not UTF-8 is kept as it is.
  Settings settings{false, true, {"/x/ü.q7p", "rel/y.q7p", "/latin-1/\xfc.q7p"}, std::uint64_t{5} << 30};
  // Neither a nor b exists yet. The limit, 5 * 2^30 = 5368709120, does not fit in 32 bits, so the
  // round trip also covers large numbers.
  ASSERT_TRUE(saveSettings(file, settings).ok());
  EXPECT_EQ(loadSettings(file).value(), settings);
  EXPECT_EQ(test::pythonRedumpDifferences({file}), "");

  // A regular file stands where the folder would have to be, so the folder cannot be created.
  writeFile(dir / "plain", "x");
  const fs::path blocked = dir / "plain" / "settings.json";
  auto failed = saveSettings(blocked, settings);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::ioError);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(failed.error().message.rfind("cannot write " + blocked.string() + ": ", 0), 0u) << failed.error().message;
}

TEST(Settings, RecentList) {
  Settings s;
  // Eleven additions to a list that holds ten: 11 ends up in front and 1 drops out.
  for (int i = 1; i <= 11; ++i) addRecentProject(s, "/p/" + std::to_string(i) + ".q7p");
  ASSERT_EQ(s.recentProjects.size(), 10u);
  EXPECT_EQ(s.recentProjects.front(), fs::path("/p/11.q7p"));
  EXPECT_EQ(s.recentProjects.back(), fs::path("/p/2.q7p")); // the oldest went

  // fs::path compares element by element, so the doubled slash makes no difference. The entry
  // moves instead of being added: 11, 10, 9, 8 becomes 9, 11, 10, 8, and the size stays ten.
  addRecentProject(s, "/p//9.q7p"); // third, written differently
  ASSERT_EQ(s.recentProjects.size(), 10u);
  EXPECT_EQ(s.recentProjects[0], fs::path("/p//9.q7p"));
  EXPECT_EQ(s.recentProjects[1], fs::path("/p/11.q7p"));
  EXPECT_EQ(s.recentProjects[2], fs::path("/p/10.q7p"));
  EXPECT_EQ(s.recentProjects[3], fs::path("/p/8.q7p"));

  // A hand-written list of fifteen is cut at the next addition only.
  Settings many;
  for (int i = 0; i < 15; ++i) many.recentProjects.emplace_back("/m/" + std::to_string(i));
  // Entry 3 moves to the front of 0 to 14, giving 3, 0, 1, 2, 4 and so on; the cut to ten then
  // leaves 9 as the last.
  addRecentProject(many, "/m/3");
  ASSERT_EQ(many.recentProjects.size(), 10u);
  EXPECT_EQ(many.recentProjects[0], fs::path("/m/3"));
  EXPECT_EQ(many.recentProjects[9], fs::path("/m/9"));
}

} // namespace
} // namespace q7::gui
