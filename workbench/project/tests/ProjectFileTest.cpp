/*
 * Exercises saving and loading of project files, mostly on real files in a temporary folder of
 * each test. A write stores DBC and A2L paths relative to the folder of the project file and
 * records the file's path in the project object; a read joins them again and reports a failure
 * with the file and the JSON member. The table in ReadCases fixes defaults, tolerated forms and
 * exact messages. The later tests cover paths, bytes that are not UTF-8, oversized files and
 * writes that fail. The fixtures supply the full project and the comparison.
 */
#include "workbench/project/ProjectFile.h"
#include "workbench/project/Settings.h"

#include "session/SessionConfig.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"
#include "workbench/project/tests/ProjectFixtures.h"

namespace q7::gui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

TEST(ProjectFile, FullProjectRoundTripsAndPythonReproducesTheFile) {
  TempDir dir;
  // The folder is resolved first, so that a symbolic link in the temporary path cannot make equal
  // paths look different when they are compared below.
  const fs::path folder = fs::canonical(dir.path());
  Project project = test::fullProject(folder);
  const fs::path file = folder / "bench.q7p";
  ASSERT_TRUE(writeProject(file, project).ok());
  // writeProject sets the path in the object it saves. expectSameProject compares that path too,
  // so the comparison with the project read back relies on it.
  EXPECT_EQ(project.path, file);

  auto read = readProject(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  test::expectSameProject(project, read.value());

  const std::string text = readFile(file);
  EXPECT_EQ(test::pythonRedumpDifferences({file}), "");
  // Fifteen characters reach to the end of the second line. They fix the indent of two spaces and
  // the sorted order of the members, in which "buses" comes first.
  EXPECT_EQ(text.substr(0, 15), "{\n  \"buses\": [\n");
  EXPECT_NE(text.find("\"title\": \"Überblick\""), std::string::npos); // UTF-8, not escaped
  // The fixture holds absolute paths below the folder; the file holds the part after the folder,
  // with forward slashes.
  EXPECT_NE(text.find("\"dbc\": \"dbc/body.dbc\""), std::string::npos);
  EXPECT_NE(text.find("\"a2l\": \"a2l/engine.a2l\""), std::string::npos);
  EXPECT_NE(text.find("\"formatVersion\": 2"), std::string::npos);
  // A whole number of seconds keeps its decimal point, as Python writes a float; without it the
  // redump above would still agree, so it is checked here.
  EXPECT_NE(text.find("\"seconds\": 10.0"), std::string::npos);
  // The flag is worked out while reading, from a layout without pages, and has no member of its
  // own in the file.
  EXPECT_EQ(text.find("layoutFromBeforePages"), std::string::npos);

  const json root = json::parse(text);
  EXPECT_EQ(root["nameDisplay"], "displayIdentifier");
  // The fixture lists trim before gain. The file has them in sorted order, so the bytes do not
  // depend on the order in which signals were made writable.
  EXPECT_EQ(root["displays"][1]["writable"], json::parse(R"(["engine:gain", "engine:trim"])"));
  // Each display writes the same fifteen members whatever its kind, so a console has the members
  // of a scope too.
  for (const json& display : root["displays"]) EXPECT_EQ(display.size(), 15u);

  // An unchanged project gives the same bytes again.
  Project again = read.value();
  ASSERT_TRUE(writeProject(file, again).ok());
  EXPECT_EQ(readFile(file), text);
  // Only the file itself: the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

// One row of the table: a text that is written to p.q7p, and either a check of the project read
// from it or the exact message of the failure. Because the message is compared whole, errorPart
// begins with the file name and includes the position or member.
struct ReadCase {
  const char* name;
  const char* text;
  std::function<void(const Project&)> check; // null: the read must fail
  const char* errorPart = "";                // the failure's message after the folder
};

// The rows share one file, which each pass of the loop overwrites. A failed ASSERT inside a check
// leaves only that lambda and the loop goes on with the next row, while a failed ASSERT in the
// loop itself ends the test.
TEST(ProjectFile, ReadCases) {
  TempDir dir;
  const fs::path file = dir / "p.q7p";
  const std::string base = dir.path().string();
  const std::vector<ReadCase> cases = {
      {"no pages, no layout", "{}",
       [](const Project& p) {
         // A project has at least one page after reading: where the file names none, a page with
         // id 0 and the title "Page 1" is made. The layout flag stays false because there is no
         // layout text to carry over.
         ASSERT_EQ(p.pages.size(), 1u);
         EXPECT_EQ(p.pages[0], (PageConfig{0, "Page 1", ""}));
         EXPECT_FALSE(p.layoutFromBeforePages);
         EXPECT_EQ(p.recordingsDir, fs::path("recordings"));
         EXPECT_TRUE(p.ecus.empty() && p.buses.empty() && p.displays.empty() && p.events.empty());
       }},
      {"no pages with a layout", R"({"imguiIni": "[Window][Log]"})",
       [](const Project& p) {
         EXPECT_EQ(p.pages.size(), 1u);
         EXPECT_TRUE(p.layoutFromBeforePages);
       }},
      {"empty pages with a layout", R"({"pages": [], "imguiIni": "x"})",
       [](const Project& p) {
         // An empty array counts like missing pages, so the layout is again taken as one from
         // before pages.
         EXPECT_EQ(p.pages.at(0).title, "Page 1");
         EXPECT_TRUE(p.layoutFromBeforePages);
       }},
      {"empty layout", R"({"imguiIni": ""})", [](const Project& p) { EXPECT_FALSE(p.layoutFromBeforePages); }},
      {"page without title", R"({"pages": [{"id": 4}], "imguiIni": "x"})",
       [](const Project& p) {
         // A page that is present but untitled is called "Page", not "Page 1", and keeps its id.
         // One page in the file is enough to keep the layout flag false.
         EXPECT_EQ(p.pages.at(0), (PageConfig{4, "Page", ""}));
         EXPECT_FALSE(p.layoutFromBeforePages);
       }},
      {"autoY of three", R"({"displays": [{"autoY": [true, false, true, false]}]})",
       [](const Project& p) {
         // Element i of autoY belongs to axes[i + 1], since axes[0] is x: the false at position 1
         // turns off axes[2]. The fourth element is ignored, so axes[4] keeps its default of true
         // although the text says false.
         AxesSettings expected;
         expected.axes[2].autoFit = false;
         EXPECT_EQ(p.displays.at(0).view, expected);
       }},
      {"autoY of two", R"({"displays": [{"autoY": [true, false]}]})", nullptr,
       R"(p.q7p: member "displays[0].autoY": an array of at least 3 elements was expected, found 2)"},
      {"autoY not an array", R"({"displays": [{"autoY": true}]})", nullptr,
       R"(p.q7p: member "displays[0].autoY": an array was expected, found a boolean)"},
      {"autoY beside view", R"({"displays": [{"autoY": [false], "view": {}}]})",
       [](const Project& p) { EXPECT_EQ(p.displays.at(0).view, AxesSettings{}); }},
      {"comments",
       "// a project\n{ /* block\n */ \"syncCursors\": true, // trailing\n \"nameDisplay\": \"displayIdentifier\"}",
       [](const Project& p) { EXPECT_TRUE(p.syncCursors && p.nameDisplay); }},
      {"root session with ecus",
       R"({"session": {"name": "old", "udp": {"host": "h"}}, "ecus": [{"name": "a", "session": {}}, {"session": {}}]})",
       [](const Project& p) {
         // The session at the top level becomes an ECU entry of its own, ahead of the two in the
         // array. Its name "old" stays in the configuration and is not copied to the name of the
         // entry.
         ASSERT_EQ(p.ecus.size(), 3u);
         EXPECT_EQ(p.ecus[0].name, "");
         EXPECT_EQ(p.ecus[0].config.name, "old");
         EXPECT_EQ(p.ecus[1].name, "a");
         EXPECT_EQ(p.ecus[2].name, "");
       }},
      {"broken ECU entry", R"({"ecus": [{"name": "brake", "session": {"reconnect": {"policy": "never"}}}]})",
       nullptr,
       R"(p.q7p: brake: member "ecus[0].session.reconnect.policy": unknown reconnect policy 'never' (abort, retry )"
       "or retry_forever)"},
      {"broken ECU configuration", R"({"ecus": [{"session": {}}, {"name": "x", "session": {"udp": {"port": "1"}}}]})",
       nullptr, R"(p.q7p: x: member "ecus[1].session.udp.port": a number was expected, found a string)"},
      {"broken root session", R"({"session": {"udp": {"port": 70000}}})", nullptr,
       R"(p.q7p: member "session.udp.port": 70000 is out of range (0 to 65535))"},
      {"ECU entry without session", R"({"ecus": [{"name": "x"}]})", nullptr,
       R"(p.q7p: member "ecus[0].session" is missing)"},
      {"displays without id and type",
       R"({"displays": [{"id": 5}, {"type": "bars"}, {"type": "Numeric"}, {"type": "console"}]})",
       [](const Project& p) {
         // A missing id is replaced by the position in the array, so the third display gets 2. A
         // missing type and one in the wrong case, such as "Numeric", both give a scope.
         ASSERT_EQ(p.displays.size(), 4u);
         EXPECT_EQ(p.displays[0].id, 5u);
         EXPECT_EQ(p.displays[0].kind, DisplayKind::Scope);
         EXPECT_EQ(p.displays[1].kind, DisplayKind::Bars);
         EXPECT_EQ(p.displays[2].id, 2u); // its position
         EXPECT_EQ(p.displays[2].kind, DisplayKind::Scope);
         EXPECT_EQ(p.displays[3].kind, DisplayKind::Console);
         EXPECT_EQ(p.displays[3].seconds, 10.0);
         EXPECT_TRUE(p.displays[3].timestamps);
       }},
      {"display name words", R"({"nameDisplay": "DisplayIdentifier"})",
       [](const Project& p) { EXPECT_FALSE(p.nameDisplay); }},
      {"numbers of any kind", R"({"displays": [{"id": 2.9, "seconds": 3, "page": 1.0, "axes": {"a": 1.5}}]})",
       [](const Project& p) {
         // Where a whole number is needed the fraction is cut off, not rounded: 2.9 becomes 2 and
         // 1.5 becomes 1.
         EXPECT_EQ(p.displays.at(0).id, 2u);
         EXPECT_EQ(p.displays.at(0).seconds, 3.0);
         EXPECT_EQ(p.displays.at(0).page, 1u);
         EXPECT_EQ(p.displays.at(0).axes.at("a"), 1);
       }},
      // A boolean counts as 0 or 1 wherever a number is expected.
      {"booleans for numbers",
       R"({"buses": [{"bitrate": true}], "events": {"e": true},
           "displays": [{"seconds": true, "page": false, "id": true, "axes": {"a": true},
                         "view": {"axes": [{"min": false, "max": true}]}, "limits": {"s": {"max": true}}}]})",
       [](const Project& p) {
         EXPECT_EQ(p.buses.at(0).bitrate, 1u);
         EXPECT_EQ(p.events.at("e"), 1);
         const DisplayConfig& d = p.displays.at(0);
         EXPECT_EQ(d.seconds, 1.0);
         EXPECT_EQ(d.page, 0u);
         EXPECT_EQ(d.id, 1u);
         EXPECT_EQ(d.axes.at("a"), 1);
         EXPECT_EQ(d.view.axes[0].min, 0.0);
         EXPECT_EQ(d.view.axes[0].max, 1.0);
         EXPECT_EQ(d.limits.at("s").max, 1.0);
       }},
      {"a text for a number", R"({"displays": [{}, {"seconds": "10"}]})", nullptr,
       R"(p.q7p: member "displays[1].seconds": a number was expected, found a string)"},
      {"a text for a bit rate", R"({"buses": [{"bitrate": "500k"}]})", nullptr,
       R"(p.q7p: member "buses[0].bitrate": a number was expected, found a string)"},
      {"null for an axis limit", R"({"displays": [{"view": {"axes": [{}, {"min": 0, "max": null}]}}]})", nullptr,
       R"(p.q7p: member "displays[0].view.axes[1].max": a number was expected, found null)"},
      {"a limit that is no number", R"({"displays": [{"limits": {"ECU.sig": {"min": []}}}]})", nullptr,
       R"(p.q7p: member "displays[0].limits['ECU.sig'].min": a number was expected, found an array)"},
      {"a colour that is no text", R"({"displays": [{"colors": {"s": 1}}]})", nullptr,
       R"(p.q7p: member "displays[0].colors.s": a string was expected, found a number)"},
      {"a legend that is no object", R"({"displays": [{"view": {"legend": []}}]})", nullptr,
       R"(p.q7p: member "displays[0].view.legend": an object was expected, found an array)"},
      {"a signal that is no text", R"({"displays": [{"signals": ["a", 2]}]})", nullptr,
       R"(p.q7p: member "displays[0].signals[1]": a string was expected, found a number)"},
      {"limits of any type", R"({"displays": [{"limits": [{"max": 5}]}]})",
       [](const Project& p) { EXPECT_EQ(p.displays.at(0).limits.at("0").max, 5.0); }},
      {"entries walked from an object", R"({"displays": {"x": {"title": "T"}}, "buses": null})",
       [](const Project& p) { EXPECT_EQ(p.displays.at(0).title, "T"); }},
      {"entry that is no object", R"({"buses": [3]})", nullptr,
       R"(p.q7p: member "buses[0]": an object was expected, found a number)"},
      {"wrong type", R"({"syncCursors": 1})", nullptr,
       R"(p.q7p: member "syncCursors": true or false was expected, found a number)"},
      {"events not an object", R"({"events": []})", nullptr,
       R"(p.q7p: member "events": an object was expected, found an array)"},
      {"event out of range", R"({"events": {"a": 65536}})", nullptr,
       R"(p.q7p: member "events.a": 65536 is out of range (0 to 65535))"},
      {"negative display id", R"({"displays": [{"id": -1}]})", nullptr,
       R"(p.q7p: member "displays[0].id": -1 is out of range (0 to 4294967295))"},
      {"page id out of range", R"({"pages": [{"id": 5000000000}]})", nullptr,
       R"(p.q7p: member "pages[0].id": 5000000000 is out of range (-2147483648 to 4294967295))"},
      {"axis element a number", R"({"displays": [{"view": {"axes": [1]}}]})", nullptr,
       R"(p.q7p: member "displays[0].view.axes[0]": an object was expected, found a number)"},
      {"root not an object", "[]", nullptr, "p.q7p: the top level: an object was expected, found an array"},
      {"empty file", "", nullptr, "p.q7p: line 1, column 1: the text is empty"},
      {"bad syntax", "{\"pages\": [}", nullptr, R"(p.q7p: line 1, column 12: found "}" where a value was expected)"},
  };
  // An empty check function marks a row that must fail, so a row without a check and without an
  // errorPart could not pass.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.text);
    auto read = readProject(file);
    if (c.check) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read.value().path, file);
      c.check(read.value());
    } else {
      ASSERT_FALSE(read.ok());
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // message begins with the path. The comparison after it covers the whole text; columns in it
      // count from 1, which makes the stray brace in {"pages": [} column 12.
      EXPECT_EQ(read.error().message.rfind(file.string() + ": ", 0), 0u) << read.error().message;
      EXPECT_EQ(read.error().message, base + "/" + c.errorPart);
      EXPECT_EQ(read.error().code, ErrorCode::invalidArgument);
    }
  }

  // A file that cannot be opened has another code and another form of message than one with bad
  // contents: the system's reason ends the text, and no JSON member is named.
  auto missing = readProject(dir / "none.q7p");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message,
            "cannot open project " + (dir / "none.q7p").string() + ": No such file or directory");
  q7::test::expectNotAFile(q7::test::errorOf([](const fs::path& path) { return readProject(path); }), "p.q7p");
}

TEST(ProjectFile, PathsRelativeToTheProjectFolder) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "p");
  const fs::path file = root / "p" / "x.q7p";
  writeFile(file, R"({"buses": [{"dbc": "dbc/bus.dbc"}, {"dbc": "/other/bus.dbc"}, {"dbc": ""}, {}],
                      "ecus": [{"session": {"a2l": "../a2l/e.a2l"}}], "recordingsDir": "../rec"})");
  auto read = readProject(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  Project p = read.value();
  ASSERT_EQ(p.buses.size(), 4u);
  // A relative path is joined to the folder of the project file, not to the current folder. An
  // absolute one is kept, and an empty or missing one stays empty rather than turning into the
  // folder itself.
  EXPECT_EQ(p.buses[0].dbc, root / "p" / "dbc/bus.dbc");
  EXPECT_EQ(p.buses[1].dbc, fs::path("/other/bus.dbc"));
  EXPECT_TRUE(p.buses[2].dbc.empty() && p.buses[3].dbc.empty());
  EXPECT_FALSE(p.buses[3].bitrate || p.buses[3].dataBitrate || p.buses[3].fd);
  // The join does not fold "..". Paths compare element by element, so the expected value has to
  // contain it as well.
  EXPECT_EQ(p.ecus.at(0).config.a2l, root / "p" / "../a2l/e.a2l");
  // Unlike the DBC and A2L paths, this one is not resolved by the read; projectRecordingsPath does
  // that when the folder is needed.
  EXPECT_EQ(p.recordingsDir, fs::path("../rec")); // as stored

  // A path in a sibling folder is written with "..", so root/q/bus.dbc seen from root/p becomes
  // ../q/bus.dbc. A project folder can then be moved together with its neighbours.
  p.buses[1].dbc = root / "q" / "bus.dbc";
  p.buses[3].bitrate = 500000;
  ASSERT_TRUE(writeProject(file, p).ok());
  const json written = json::parse(readFile(file));
  EXPECT_EQ(written["buses"][0]["dbc"], "dbc/bus.dbc");
  EXPECT_EQ(written["buses"][1]["dbc"], "../q/bus.dbc");
  EXPECT_EQ(written["buses"][2]["dbc"], "");
  // A bit rate that is not set has no member in the file, which keeps "not set" apart from 0.
  EXPECT_FALSE(written["buses"][0].contains("bitrate"));
  EXPECT_EQ(written["buses"][3]["bitrate"], 500000);
  EXPECT_EQ(written["ecus"][0]["session"]["a2l"], "../a2l/e.a2l");
  EXPECT_EQ(written["recordingsDir"], "../rec");

  // With OutsidePaths::absolute a path that would need ".." stays absolute, while one below the
  // project folder is still shortened. The writes above show the other way, with "..".
  EXPECT_EQ(projectRelativePath(root / "q" / "bus.dbc", file, OutsidePaths::absolute), root / "q" / "bus.dbc");
  EXPECT_EQ(projectRelativePath(root / "p" / "a" / "b.dbc", file, OutsidePaths::absolute), fs::path("a/b.dbc"));
  // A project file given relative to the current folder.
  EXPECT_EQ(projectRelativePath(fs::current_path() / "d" / "e.a2l", "x.q7p"), fs::path("d/e.a2l"));
}

TEST(ProjectFile, FailedWritesLeaveFileAndRecordAlone) {
  TempDir dir;
  Project project = test::fullProject(dir.path());
  // The parent folder does not exist and writeProject does not create it, so the write fails.
  const fs::path nowhere = dir / "missing" / "x.q7p";
  auto refused = writeProject(nowhere, project);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::ioError);
  EXPECT_EQ(refused.error().message.rfind("cannot write " + nowhere.string() + ": ", 0), 0u) << refused.error().message;
  // The path is recorded only after a successful write. Setting it earlier would leave the project
  // pointing at a file that was never made.
  EXPECT_TRUE(project.path.empty());
}

TEST(ProjectFile, TextsThatAreNotUtf8KeepTheirBytes) {
  // Linux paths and the names made from them may hold any bytes: the save
  // neither fails nor changes them.
  TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  Project project = test::fullProject(folder);
  // The literal is split before the C because a hex escape takes in each hex digit that follows,
  // and C is one. The bytes b0, e9, ff and f6 stand alone and are not valid UTF-8, whereas ef b7
  // 90 is the valid encoding of U+FDD0; both sorts have to come back unchanged.
  project.displays[0].title = "Latin-1 \xb0" "C, and U+FDD0 \xef\xb7\x90 itself";
  project.displays[0].signals.push_back("caf\xe9");
  project.buses[0].name = "bus \xff";
  project.buses[0].dbc = folder / "dbc" / "k\xf6rper.dbc";
  const fs::path file = folder / "x\xe9.q7p";
  ASSERT_TRUE(writeProject(file, project).ok());
  EXPECT_EQ(project.path, file);

  auto read = readProject(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  test::expectSameProject(project, read.value());
  // The script decodes strictly, so a raw byte such as ff in the file would make it fail.
  EXPECT_EQ(test::pythonRedumpDifferences({file}), ""); // still a UTF-8 JSON file
}

TEST(ProjectFile, RecordingsPath) {
  Project p;
  // Without a project path there is no folder to join, and the relative name is returned as it is.
  EXPECT_EQ(projectRecordingsPath(p), fs::path("recordings"));
  p.recordingsDir = "/rec";
  EXPECT_EQ(projectRecordingsPath(p), fs::path("/rec"));
  p.path = "/p/x.q7p";
  // An absolute folder wins over the folder of the project file.
  EXPECT_EQ(projectRecordingsPath(p), fs::path("/rec"));
  p.recordingsDir = "recordings";
  EXPECT_EQ(projectRecordingsPath(p), fs::path("/p/recordings"));
  p.recordingsDir = "../rec";
  // Compared as text to show that ".." is kept in the result and not folded to /rec.
  EXPECT_EQ(projectRecordingsPath(p).string(), "/p/../rec");
}

// Every JSON file the workbench reads whole refuses a file larger than
// 64 MiB by its size, before reading it (sparse: no room on the disk taken).
TEST(ProjectFile, JsonFilesOfMoreThan64MiBAreRefusedByTheirSize) {
  TempDir dir;
  const fs::path large = dir / "large.json";
  writeFile(large, "{}");
  // 100 * 1048576 is 104857600 bytes, the figure in the message. The file still begins with a
  // complete "{}", so a reader that skipped the size check would fail with another text or none.
  fs::resize_file(large, std::uint64_t{100} << 20);
  const std::string refusal = large.string() + ": 104857600 bytes (100.0 MiB), more than a JSON file is read (64 MiB)";
  // Success gives an empty text, which differs from the refusal and so fails the comparison.
  const auto message = [](const auto& result) { return result.ok() ? std::string() : result.error().message; };
  const struct {
    const char* what;
    std::function<std::string()> read;
  } readers[] = {
      {"project", [&] { return message(readProject(large)); }},
      {"settings", [&] { return message(loadSettings(large)); }},
      {"configuration", [&] { return message(session::loadConnectionConfigFile(large)); }},
  };
  for (const auto& reader : readers) EXPECT_EQ(reader.read(), refusal) << reader.what;
}

// Root ignores file permissions, so the write runs in a child that gave
// them up.
TEST(ProjectFile, ReadOnlyFolderKeepsTheOldFile) {
  TempDir dir;
  const fs::path folder = dir / "ro";
  fs::create_directory(folder);
  const fs::path file = folder / "x.q7p";
  Project project = test::fullProject(folder);
  ASSERT_TRUE(writeProject(file, project).ok());
  const std::string before = readFile(file);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  ::chmod(folder.c_str(), 0555);
  // The file itself stays writable; what the folder's mode 0555 prevents is creating the temporary
  // file in it. The temporary folder above is opened with 0755 because the child may run as
  // another user and has to pass through it.
  q7::test::ChildProcess child([&] {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. The code 3 tells this failure apart from a wrong result, which is 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    Project changed = project;
    changed.pages[0].title = "changed";
    auto result = writeProject(file, changed);
    const bool right = !result.ok() &&
                       result.error().message == "cannot write " + file.string() + ": Permission denied" &&
                       changed.path == project.path;
    return right ? 0 : 1;
  });
  const std::optional<int> code = child.wait(std::chrono::seconds(60));
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(file), before);
  // One entry means that the failed write left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

} // namespace
} // namespace q7::gui
