// The project's ECUs and buses follow what the worker holds: the names it
// gave them, replacements and their rollback, removals; through save and open.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/PatternDbc.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;

// Each test posts device jobs to a real App, settles until the worker's answers have been taken
// over, and then compares up to three views of the same devices: the live catalogue, the App's
// project, and a project file saved and read back. The fixture gives every test its own folder
// with one A2L and one DBC, so tests may delete or overwrite files freely.
class AppDeviceSet : public ::testing::Test {
protected:
  AppDeviceSet() {
    // The simulator's A2L, whose MODULE names a nameless ECU "SIM".
    EXPECT_EQ(test::runProgram(test::binDir() / "q7-sim", {"x", "--a2l", (dir / "sim.a2l").string(), "--a2l-only"})
                  .exitCode,
              0);
    test::writeFile(dir / "body.dbc", test::kPatternDbc);
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    harness = std::make_unique<AppHarness>(options);
  }
  App& app() { return harness->app(); }

  // Two entries made from the same arguments are equal, so any difference in their names
  // afterwards comes from the worker. No test here asks for a connection; the address only fills
  // the configuration.
  EcuEntry ecu(const std::string& name, const std::filesystem::path& a2l) {
    EcuEntry entry{name, {}};
    entry.config.a2l = a2l;
    entry.config.udp.host = "127.0.0.1";
    entry.config.udp.port = 5555;
    return entry;
  }
  BusEntry bus(const std::string& name, const std::filesystem::path& dbc) {
    return BusEntry{name, dbc, "PCAN_USBBUS1", 500000, false, std::nullopt};
  }
  // Every job done and its answer taken over.
  void settle() {
    // Idle means that the jobs ran; the two frames after it let the App take over the answers. A
    // failed ASSERT leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(harness->frameUntil([&] { return app().workerIdle(); }));
    harness->frames(2);
  }
  template <typename Entry> static std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& entry : entries) out.push_back(entry.name);
    return out;
  }
  std::vector<std::string> liveNames() {
    std::vector<std::string> out;
    for (const CatalogSource& source : app().liveCatalogue) out.push_back(source.ecuEntry.name);
    return out;
  }
  // Reads the file back instead of looking at the App's project, so the tests see what a later
  // open would get. A failed read marks the test failed and yields an empty Project, which by
  // itself would satisfy a check for empty lists.
  Project saveAndRead(const std::string& file) {
    EXPECT_TRUE(app().saveProject(dir / file));
    Result<Project> read = readProject(dir / file);
    EXPECT_TRUE(read) << (read ? "" : read.error().text());
    return read ? read.value() : Project{};
  }
  bool logged(const std::string& text, LogLevel level) {
    for (const LogLine& line : harness->logEntries())
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    return false;
  }

  // Presses "Apply" of an open editor: the first button of its last line.
  void pressApply(const char* window) {
    // The editor must have been laid out before its window can be found and its last line located.
    harness->frames(2);
    const ImGuiWindow* editor = ImGui::FindWindowByName(window);
    ASSERT_TRUE(editor != nullptr && editor->Active) << window;
    // The content's start plus 8 pixels lies inside the leftmost button, and half a frame height
    // above the content's lower end is the middle of the last line. A line added below the
    // buttons, or a button put before "Apply", would take this click instead.
    harness->click(editor->DC.CursorStartPos.x + 8, editor->DC.CursorMaxPos.y - ImGui::GetFrameHeight() * 0.5f);
  }
  // The reference points into liveCatalogue, so use it before running more frames. On a miss the
  // test is marked failed and the first source is returned, which needs a catalogue that isn't
  // empty.
  const CatalogSource& source(const std::string& name) {
    for (const CatalogSource& s : app().liveCatalogue)
      if (s.ecuEntry.name == name) return s;
    ADD_FAILURE() << "no source " << name;
    return app().liveCatalogue.front();
  }

  TempDir dir;
  // Declared after dir and so destroyed before it: the App ends while its folder still exists.
  std::unique_ptr<AppHarness> harness;
};

TEST_F(AppDeviceSet, NamelessAndRepeatedNamesAreSavedAsTheWorkerNamedThem) {
  using Names = std::vector<std::string>;
  // The second argument names the device to be replaced, empty for a new one; the third is the
  // request number under which an editor looks for the answer.
  app().postAddEcu(ecu("", dir / "sim.a2l"), {}, 0);
  app().postAddEcu(ecu("", dir / "sim.a2l"), {}, 0);
  app().postAddEcu(ecu("X", dir / "sim.a2l"), {}, 0);
  app().postAddEcu(ecu("X", dir / "sim.a2l"), {}, 0);
  app().postAddBus(bus("", dir / "body.dbc"), {}, 0);
  app().postAddBus(bus("", dir / "body.dbc"), {}, 0);
  // Saved before the worker answered: every entry, none merged into another.
  EXPECT_EQ(saveAndRead("early.q7p").ecus.size(), 4u);
  settle();
  // A nameless ECU takes the A2L's MODULE name, a nameless bus the stem of its DBC file. A name
  // already in use gets a suffix, so the second "SIM" becomes "SIM_2" and the second "X" becomes
  // "X_2".
  const Names ecus{"SIM", "SIM_2", "X", "X_2"};
  const Names buses{"body", "body_2"};
  Project saved = saveAndRead("all.q7p");
  EXPECT_EQ(names(saved.ecus), ecus);
  EXPECT_EQ(names(saved.buses), buses);

  app().openProject(dir / "all.q7p");
  settle();
  EXPECT_EQ(liveNames(), (Names{"SIM", "SIM_2", "X", "X_2", "body", "body_2"}));
  // Edited without a change, one after the other, and saved: still the same devices.
  for (const CatalogSource& source : app().liveCatalogue) {
    // Each device replaces itself under its own name. The loop holds references into
    // liveCatalogue, so no frame may run until every job is posted. For a bus, too, ecuEntry.name
    // holds the name.
    if (source.isBus) app().postAddBus(source.bus, source.ecuEntry.name, 0);
    else app().postAddEcu(source.ecuEntry, source.ecuEntry.name, 0);
  }
  settle();
  saved = saveAndRead("edited.q7p");
  EXPECT_EQ(names(saved.ecus), ecus);
  EXPECT_EQ(names(saved.buses), buses);

  app().postRemoveEcu("X");
  // Buses are removed through the same call as ECUs, by name alone.
  app().postRemoveEcu("body_2");
  settle();
  saved = saveAndRead("removed.q7p");
  // X_2 keeps its suffix although "X" is free again.
  EXPECT_EQ(names(saved.ecus), (Names{"SIM", "SIM_2", "X_2"}));
  EXPECT_EQ(names(saved.buses), Names{"body"});
}

TEST_F(AppDeviceSet, AnEditAppliedWithoutAChangeKeepsTheDevicesPlaceInTheListAndTheFile) {
  using Names = std::vector<std::string>;
  for (const char* name : {"A", "B", "C"}) app().postAddEcu(ecu(name, dir / "sim.a2l"), {}, 0);
  for (const char* name : {"P", "Q"}) app().postAddBus(bus(name, dir / "body.dbc"), {}, 0);
  settle();
  const Names order{"A", "B", "C", "P", "Q"};
  ASSERT_EQ(liveNames(), order);

  app().openEcuEditor(&source("A"));
  pressApply("ECU A###ecuEditor");
  ASSERT_TRUE(harness->frameUntil([&] { return !app().ecuForm.open; })) << app().ecuForm.errorText;
  // Looked up only now, since applying the edit of A may have rebuilt the catalogue.
  app().openBusEditor(&source("P"));
  pressApply("CAN bus P###busEditor");
  ASSERT_TRUE(harness->frameUntil([&] { return !app().busForm.open; })) << app().busForm.errorText;
  // The middle one, through the job alone.
  app().postAddEcu(source("B").ecuEntry, "B", 0);
  settle();
  EXPECT_EQ(liveNames(), order);
  const Project saved = saveAndRead("edited.q7p");
  EXPECT_EQ(names(saved.ecus), (Names{"A", "B", "C"}));
  EXPECT_EQ(names(saved.buses), (Names{"P", "Q"}));

  // A replacement the worker refuses puts the old one back in its place too.
  app().postAddEcu(ecu("A", dir / "missing.a2l"), "A", 0);
  settle();
  EXPECT_TRUE(logged("ECU: ", LogLevel::error));
  EXPECT_EQ(liveNames(), order);
}

// The A2L of a slave on Ethernet with two VAL_BLK arrays, which the browser
// does not list, and the simulator's with single values only.
TEST_F(AppDeviceSet, TheLoadLineSaysHowManyParametersTheBrowserLeavesOutAndWhy) {
  const std::filesystem::path demo = test::testdataFile("own/xcp_on_udp.a2l");
  ASSERT_FALSE(demo.empty());
  app().postAddEcu(ecu("DEMO", demo), {}, 0);
  app().postAddEcu(ecu("SIM", dir / "sim.a2l"), {}, 0);
  settle();
  auto lineOf = [&](const std::string& text) {
    for (const std::string& line : harness->logLines())
      if (line.find(text) != std::string::npos) return line;
    return std::string();
  };
  const std::string demoLine = lineOf("DEMO: A2L xcp_on_udp.a2l, ");
  const std::string suffix =
      " - 2 of the parameters are not in the signal browser, which lists single values (VALUE) only: 2 VAL_BLK";
  // Guards the subtraction below: with a shorter line it would wrap around and substr would throw.
  ASSERT_GE(demoLine.size(), suffix.size()) << demoLine;
  EXPECT_EQ(demoLine.substr(demoLine.size() - suffix.size()), suffix);
  // The count of the line, less those left out, is what the browser lists.
  const std::size_t countEnd = demoLine.find(" parameters, ");
  ASSERT_NE(countEnd, std::string::npos) << demoLine;
  // Steps back from the space before "parameters" to the one before the number. In "x, 12
  // parameters, " countEnd is 5, the search from 4 finds the space at 2, and the digits are the
  // two characters from 3. Starting at countEnd itself would find that same space again.
  const std::size_t countStart = demoLine.rfind(' ', countEnd - 1) + 1;
  const std::size_t count = std::stoul(demoLine.substr(countStart, countEnd - countStart));
  std::size_t listed = 0;
  for (const CatalogEntry& entry : source("DEMO").entries) listed += entry.isParameter;
  EXPECT_EQ(listed + 2, count) << demoLine;

  const std::string simLine = lineOf("SIM: A2L sim.a2l, ");
  // Without this a missing line would pass the next check, as nothing is found in an empty string.
  ASSERT_FALSE(simLine.empty());
  EXPECT_EQ(simLine.find("not in the signal browser"), std::string::npos) << simLine;
}

TEST_F(AppDeviceSet, AnEcuWithoutAStoredNameIsEditedAndRemovedUnderTheNameItGot) {
  Project project;
  project.pages.push_back(PageConfig{0, "Page 1", ""});
  project.ecus.push_back(ecu("", dir / "sim.a2l"));
  // Written directly, not through the App, so that the file really holds an empty name.
  ASSERT_TRUE(writeProject(dir / "nameless.q7p", project));
  app().openProject(dir / "nameless.q7p");
  settle();
  ASSERT_EQ(liveNames(), std::vector<std::string>{"SIM"});

  // Replaces the device under "SIM", a name the opened file does not contain.
  app().postAddEcu(app().liveCatalogue.front().ecuEntry, "SIM", 0);
  settle();
  Project saved = saveAndRead("nameless.q7p");
  ASSERT_EQ(saved.ecus.size(), 1u);
  EXPECT_EQ(saved.ecus[0].name, "SIM");
  app().openProject(dir / "nameless.q7p");
  settle();
  EXPECT_EQ(liveNames(), std::vector<std::string>{"SIM"});

  app().postRemoveEcu("SIM");
  settle();
  EXPECT_TRUE(saveAndRead("nameless.q7p").ecus.empty());
}

TEST_F(AppDeviceSet, AReplacementWhoseRollbackFailsLeavesTheProjectAsTheWorkspace) {
  // Copies under names of their own, so that they can be deleted later to make the rollback fail.
  std::filesystem::copy_file(dir / "sim.a2l", dir / "engine.a2l");
  std::filesystem::copy_file(dir / "body.dbc", dir / "old.dbc");
  app().postAddEcu(ecu("E", dir / "engine.a2l"), {}, 0);
  app().postAddBus(bus("B", dir / "old.dbc"), {}, 0);
  settle();
  ASSERT_EQ(liveNames(), (std::vector<std::string>{"E", "B"}));

  // The old files are gone and the new ones are missing: nothing can be added.
  std::filesystem::remove(dir / "engine.a2l");
  std::filesystem::remove(dir / "old.dbc");
  // The replacement fails on the missing file, and putting the old device back fails because its
  // file has been deleted as well. The device must then vanish from the catalogue, the project and
  // the saved file alike.
  app().postAddEcu(ecu("E", dir / "missing.a2l"), "E", 0);
  app().postAddBus(bus("B", dir / "missing.dbc"), "B", 0);
  settle();
  EXPECT_TRUE(logged("ECU: E could not be put back: ", LogLevel::error));
  EXPECT_TRUE(logged("bus: B could not be put back: ", LogLevel::error));
  EXPECT_TRUE(app().liveCatalogue.empty());
  EXPECT_TRUE(app().project.ecus.empty());
  EXPECT_TRUE(app().project.buses.empty());
  const Project saved = saveAndRead("after.q7p");
  EXPECT_TRUE(saved.ecus.empty());
  EXPECT_TRUE(saved.buses.empty());
}

TEST_F(AppDeviceSet, AFailedAddIsLeftOutWhetherOrNotItsEditorTakesTheAnswer) {
  // The editor was closed while it showed "adding...": nobody takes request 7.
  app().postAddEcu(ecu("GONE", dir / "gone.a2l"), {}, 7);
  app().postAddBus(bus("NOBUS", dir / "gone.dbc"), {}, 8);
  settle();
  EXPECT_TRUE(app().project.ecus.empty());
  EXPECT_TRUE(app().project.buses.empty());
  const Project saved = saveAndRead("p.q7p");
  EXPECT_TRUE(saved.ecus.empty());
  EXPECT_TRUE(saved.buses.empty());
  // With no editor to show it, the failure must still reach the log.
  EXPECT_TRUE(logged("ECU: ", LogLevel::error));
}

} // namespace
} // namespace q7::gui
