// The project's lifecycle in the App: a new project, what counts as an
// unsaved change, saving with the recent list, a corrupt file, the
// "Unsaved changes" question, the "Settings" window and the menu's states.
#include <fstream>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/project/Settings.h"
#include "workbench/shell/MenuState.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;

// Each test gets its own folder, options and App, so settings and project files written by one
// test can't reach the next. The helpers drive the real user interface: input is set on the
// harness and takes effect in the frames run after it, which is why nearly each step is followed
// by a frame.
class AppLifecycle : public ::testing::Test {
protected:
  // The settings path has to be in the options before the harness is built from them. Tests read
  // the same path back through options.settingsFile to see what the App stored.
  AppLifecycle() {
    options.settingsFile = dir / "settings.json";
    harness = std::make_unique<AppHarness>(options);
  }
  App& app() { return harness->app(); }
  // A file that is missing or can't be opened gives an empty string, not a failure, so comparing
  // two reads proves something only if the file is known to exist.
  std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The centre of a button in the bottom row of an auto-sized window: the
  // n-th of buttons `width` wide (0: their text decides).
  ImVec2 bottomButton(const char* window, int n, float width, const char* const* labels = nullptr) {
    // Finds the window only once it has been drawn, so callers run frames first. The check is an
    // EXPECT because an ASSERT can't leave a function that returns a value; on a miss the click
    // goes to the origin and the test goes on as failed.
    ImGuiWindow* found = ImGui::FindWindowByName(window);
    EXPECT_NE(found, nullptr) << window;
    if (found == nullptr) return {};
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = found->Pos.x + style.WindowPadding.x;
    // Skips the n buttons to the left, each with its spacing: n = 2 and width 100 gives the left
    // padding plus 2 * (100 + spacing). With width 0 each label's text plus its frame padding
    // counts instead, so labels needs at least n entries then.
    for (int i = 0; i < n; ++i)
      x += (width > 0 ? width : ImGui::CalcTextSize(labels[i]).x + 2 * style.FramePadding.x) + style.ItemSpacing.x;
    // The last row ends at the bottom padding, so half a frame height above that is the middle of
    // its buttons.
    const float y = found->Pos.y + found->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2;
    // Five pixels inside the button's left edge is enough to hit it, and it spares knowing the
    // width of the n-th button itself.
    return {x + 5, y};
  }
  // Move, press and release each get a frame of their own: ImGui has to see the mouse over the
  // button before it goes down, and a button normally fires on the release.
  void click(ImVec2 at) {
    harness->imgui().setMouse(at.x, at.y);
    harness->frame();
    harness->imgui().setMouseDown(0, true);
    harness->frame();
    harness->imgui().setMouseDown(0, false);
    harness->frame();
    harness->frame(); // a closed popup is gone the frame after
  }
  // Down and up are in separate frames so that ImGui sees the key change twice; both set before
  // one frame could pass unnoticed.
  void press(int key) {
    harness->imgui().setKey(key, true);
    harness->frame();
    harness->imgui().setKey(key, false);
    harness->frame();
  }
  // The modifiers are set before the key goes down and cleared after it is up, so the key is never
  // seen without them. The last frame lets the App see them released before the next input.
  void chord(bool ctrl, bool shift, int key) {
    harness->imgui().setModifiers(ctrl, shift, false);
    press(key);
    harness->imgui().setModifiers(false, false, false);
    harness->frame();
  }
  // ImGui keeps a window's record after the window has closed, so finding it by name isn't enough.
  // Active is set only while the window is being submitted, which makes the answer as fresh as the
  // last frame run.
  bool popupOpen(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active;
  }

  // Declared before the harness and so destroyed after it: the App is gone before its folder is.
  TempDir dir;
  AppOptions options;
  std::unique_ptr<AppHarness> harness;
};

// The sizes are asserted, not just expected, because the lines after them index into the vectors.
// Both displays must carry the page's id, since it is the id and not the title that ties a display
// to its page.
TEST_F(AppLifecycle, ANewProjectHasOnePageWithAScopeAndAValueDisplayAndIsSaved) {
  harness->frames(3);
  EXPECT_TRUE(app().project.path.empty());
  ASSERT_EQ(app().pages.size(), 1u);
  EXPECT_EQ(app().pages[0].title, "Page 1");
  ASSERT_EQ(app().displays.size(), 2u);
  EXPECT_EQ(app().displays[0].title, "Scope 1");
  EXPECT_EQ(app().displays[0].kind, DisplayKind::Scope);
  EXPECT_EQ(app().displays[1].title, "Values 1");
  EXPECT_EQ(app().displays[1].kind, DisplayKind::Numeric);
  for (const App::DisplayState& display : app().displays)
    EXPECT_EQ(display.page, app().pages[0].id);
  EXPECT_FALSE(app().hasUnsavedChanges());
  EXPECT_EQ(app().windowTitle(), "Orvane - new project");
}

// Each row changes one thing in a fresh project and says whether that makes it unsaved. Moving or
// zooming an axis doesn't count, while the grid lines of that same axis do, so the two must stay
// apart in whatever is compared.
TEST_F(AppLifecycle, WhatCountsAsAnUnsavedChange) {
  struct Case {
    const char* what;
    std::function<void(App&)> change;
    bool modified;
  };
  const Case cases[] = {
      {"an axis range alone", [](App& a) { a.displays[0].view.axes[1].min = -3.0; a.displays[0].view.axes[1].max = 7.0; }, false},
      {"the X axis range", [](App& a) { a.displays[0].view.axes[0].max = 99.0; }, false},
      {"grid lines of an axis", [](App& a) { a.displays[0].view.axes[1].gridLines = !a.displays[0].view.axes[1].gridLines; }, true},
      {"a closed display", [](App& a) { a.displays[1].open = false; }, true},
      {"a renamed page", [](App& a) { a.pages[0].title = "Engine"; }, true},
      {"a display title", [](App& a) { a.displays[0].title = "Speed"; }, true},
      {"a signal's event", [](App& a) { a.project.events["SIM:x"] = 2; }, true},
      {"the recordings folder", [](App& a) { a.project.recordingsDir = "elsewhere"; }, true},
      {"the display names flag", [](App& a) { a.project.nameDisplay = true; }, true},
      {"an added ECU", [](App& a) { a.postAddEcu(EcuEntry{"E", {}}, {}, 0); }, true},
      {"an ECU added and removed again", [](App& a) { a.postAddEcu(EcuEntry{"E", {}}, {}, 0); a.postRemoveEcu("E"); }, true},
      {"a changed layout", [](App& a) { a.layoutChanged = true; }, true},
  };
  for (const Case& c : cases) {
    // A new project for each case keeps the changes from adding up; without it each case after the
    // first true one would count as modified whatever it does.
    app().newProject();
    harness->frame();
    ASSERT_FALSE(app().hasUnsavedChanges()) << c.what;
    c.change(app());
    EXPECT_EQ(app().hasUnsavedChanges(), c.modified) << c.what;
    // The star in the window title has to agree with hasUnsavedChanges, in the cases that are no
    // change as well.
    EXPECT_EQ(app().windowTitle().ends_with(" *"), c.modified) << c.what;
  }
  // The device set is not in the fingerprint: only its flag remembers the change.
  app().newProject();
  app().postAddEcu(EcuEntry{"E", {}}, {}, 0);
  app().postRemoveEcu("E");
  // Once the ECU is removed the comparison finds no difference, so hasUnsavedChanges can be true
  // here only through deviceSetChanged.
  EXPECT_FALSE(app().isModified());
  EXPECT_TRUE(app().deviceSetChanged);
  app().workerIdle();
}

TEST_F(AppLifecycle, SavingLogsPutsTheFileFirstInTheRecentListAndASecondSaveLeavesTheSettingsAlone) {
  harness->frames(2);
  // Closed before the save so that the file can be checked to hold one display of the two.
  app().displays[1].open = false;
  const std::filesystem::path file = dir / "a.q7p";
  ASSERT_TRUE(app().saveProject(file));
  EXPECT_EQ(harness->countLogLines("project saved to " + file.string()), 1u);
  EXPECT_EQ(app().project.path, file);
  EXPECT_EQ(app().windowTitle(), "Orvane - a.q7p");
  Result<Settings> settings = loadSettings(options.settingsFile);
  ASSERT_TRUE(settings);
  ASSERT_FALSE(settings.value().recentProjects.empty());
  // The list holds the resolved path, so the expected one is resolved too; a temporary folder
  // reached through a symbolic link would differ otherwise.
  EXPECT_EQ(settings.value().recentProjects.front(), std::filesystem::weakly_canonical(file));
  // The closed display is not written.
  Result<Project> read = readProject(file);
  ASSERT_TRUE(read);
  ASSERT_EQ(read.value().displays.size(), 1u);
  EXPECT_EQ(read.value().displays[0].title, "Scope 1");
  EXPECT_FALSE(read.value().imguiIni.empty());

  const auto written = std::filesystem::last_write_time(options.settingsFile);
  // Two writes in quick succession may carry the same time stamp. Set an hour back, the file would
  // show any rewrite at once.
  std::filesystem::last_write_time(options.settingsFile, written - std::chrono::hours(1));
  // Read back instead of computed, because a file system may round the time it is given.
  const auto backdated = std::filesystem::last_write_time(options.settingsFile);
  app().pages[0].title = "Changed";
  ASSERT_TRUE(app().saveProject(file));
  // The file is already first in the recent list, so the second save has nothing new to store and
  // must not rewrite the settings.
  EXPECT_EQ(std::filesystem::last_write_time(options.settingsFile), backdated);
  EXPECT_FALSE(app().hasUnsavedChanges());

  // A save that fails keeps the project modified and logs why.
  app().pages[0].title = "Again";
  // The parent folders don't exist and a save doesn't create them, which is a failure that works
  // the same on any machine.
  EXPECT_FALSE(app().saveProject(dir / "missing" / "folder" / "b.q7p"));
  // The successful saves above logged "project saved to", which doesn't contain "save: ", so only
  // the failed one is counted.
  EXPECT_EQ(harness->countLogLines("save: "), 1u);
  EXPECT_TRUE(app().hasUnsavedChanges());
  EXPECT_EQ(app().project.path, file);
}

TEST_F(AppLifecycle, ACorruptFileLogsOneLineAndChangesNothing) {
  harness->frames(2);
  // Marks the current project: had the failed open put a new project in its place, the title would
  // be "Page 1" again.
  app().pages[0].title = "Mine";
  const std::filesystem::path corrupt = dir / "corrupt.q7p";
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before openProject reads it.
  std::ofstream(corrupt) << "{ \"pages\": [ nope";
  app().openProject(corrupt);
  EXPECT_EQ(harness->countLogLines("project: "), 1u);
  EXPECT_TRUE(app().project.path.empty());
  ASSERT_EQ(app().pages.size(), 1u);
  EXPECT_EQ(app().pages[0].title, "Mine");
  EXPECT_EQ(app().displays.size(), 2u);
}

// Devices whose description files are gone still belong to the project. If a failed load took them
// out, the next save would lose the user's configuration for good.
TEST_F(AppLifecycle, AProjectSavedAfterAFailedA2lLoadStillHoldsThatEcu) {
  Project project;
  project.pages.push_back(PageConfig{0, "Page 1", ""});
  EcuEntry ecu{"ENGINE", {}};
  ecu.config.name = "ENGINE";
  ecu.config.a2l = dir / "gone.a2l";
  project.ecus.push_back(ecu);
  project.buses.push_back(BusEntry{"BODY", dir / "gone.dbc", "vcan0", 500000, false, std::nullopt});
  ASSERT_TRUE(writeProject(dir / "p.q7p", project));
  app().openProject(dir / "p.q7p");
  // Saved at once, before and after the worker has given up on both.
  ASSERT_TRUE(app().saveProject(dir / "early.q7p"));
  // Idle means the worker has finished with both devices; the frames after it give the App the
  // chance to take the results over before the late save.
  ASSERT_TRUE(harness->frameUntil([&] { return app().workerIdle(); }));
  harness->frames(2);
  // Proves that the load did fail, so late.q7p really is saved from a project with a device that
  // isn't live.
  EXPECT_TRUE(app().liveCatalogue.empty());
  ASSERT_TRUE(app().saveProject(dir / "late.q7p"));
  for (const char* name : {"early.q7p", "late.q7p"}) {
    Result<Project> read = readProject(dir / name);
    ASSERT_TRUE(read) << name;
    ASSERT_EQ(read.value().ecus.size(), 1u) << name;
    EXPECT_EQ(read.value().ecus[0].name, "ENGINE");
    ASSERT_EQ(read.value().buses.size(), 1u) << name;
    EXPECT_EQ(read.value().buses[0].name, "BODY");
  }
}

// Unlike an ECU from an opened project, one added through the editor is taken out again when its
// a2l can't be loaded.
TEST_F(AppLifecycle, AnEditorAddTheWorkerRefusesLeavesTheProjectsDevicesAsTheyWere) {
  EcuEntry ecu{"ENGINE", {}};
  ecu.config.name = "ENGINE";
  ecu.config.a2l = dir / "gone.a2l";
  // The number marks the answer to wait for. takeRequestResult sets it to 0 once that answer has
  // come, which is what ends the loop below.
  std::uint64_t request = 7;
  app().postAddEcu(ecu, {}, request);
  // The entry is in the project at once, before the worker has looked at the file; the refusal has
  // to undo it later.
  EXPECT_EQ(app().project.ecus.size(), 1u);
  std::string error;
  bool open = true;
  ASSERT_TRUE(harness->frameUntil([&] {
    app().takeRequestResult(request, error, open);
    return request == 0;
  }));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(app().project.ecus.empty());
}

// An export is no save: the project stays modified and gets no path. The missing a2l gives a log
// line instead of stopping the export, and it isn't in the count of files written.
TEST_F(AppLifecycle, AnExportWithAMissingA2lNamesItAndLeavesTheProjectModified) {
  EcuEntry ecu{"ENGINE", {}};
  ecu.config.name = "ENGINE";
  ecu.config.a2l = dir / "gone.a2l";
  app().postAddEcu(ecu, {}, 0);
  app().exportProject(dir / "out.zip");
  EXPECT_EQ(harness->countLogLines(" not found - the exported project still refers to it"), 1u);
  EXPECT_EQ(harness->countLogLines("project exported to " + (dir / "out.zip").string() + " (1 files)"), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "out.zip"));
  EXPECT_TRUE(app().hasUnsavedChanges());
  EXPECT_TRUE(app().project.path.empty());
}

TEST_F(AppLifecycle, UnsavedChangesParkTheActionUntilDiscardAndEscapeOrCancelKeepIt) {
  harness->frames(2);
  int runs = 0;
  // Nothing unsaved: the action runs at once.
  app().confirmUnsaved("testing", [&] { ++runs; });
  EXPECT_EQ(runs, 1);

  // The second page is both the unsaved change and the marker for later: two pages after Cancel
  // mean the project was kept, one after Discard means a new project took its place.
  app().newPage("");
  app().confirmUnsaved("testing", [&] { ++runs; });
  // Still 1: the second action is parked until the question is answered, and Escape below drops it
  // without running it.
  EXPECT_EQ(runs, 1);
  harness->frames(2);
  EXPECT_TRUE(popupOpen("Unsaved changes"));
  press(GLFW_KEY_ESCAPE);
  harness->frame();
  EXPECT_FALSE(popupOpen("Unsaved changes"));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(app().windowTitle().ends_with(" *"));

  // The question's buttons are this wide and stand in the order Save, Discard, Cancel, so their
  // indices for bottomButton are 0, 1 and 2.
  const float width = 100;
  app().requestNewProject();
  harness->frames(2);
  ASSERT_TRUE(popupOpen("Unsaved changes"));
  EXPECT_EQ(app().confirmReason, "creating a new project");
  click(bottomButton("Unsaved changes", 2, width)); // Cancel
  EXPECT_FALSE(popupOpen("Unsaved changes"));
  EXPECT_EQ(app().pages.size(), 2u);

  app().requestNewProject();
  harness->frames(2);
  click(bottomButton("Unsaved changes", 1, width)); // Discard
  EXPECT_EQ(app().pages.size(), 1u);
  EXPECT_FALSE(app().hasUnsavedChanges());
  EXPECT_FALSE(std::filesystem::exists(dir / "project.q7p"));
}

// unsavedChangesLine only words the question. It doesn't check for changes, so it can be tested
// right after a save, when nothing is unsaved.
TEST_F(AppLifecycle, TheQuestionNamesTheProjectFileOrTheNewProject) {
  harness->frames(2);
  EXPECT_EQ(app().unsavedChangesLine(), "The new project has unsaved changes.");
  ASSERT_TRUE(app().saveProject(dir / "demo.q7p"));
  EXPECT_EQ(app().unsavedChangesLine(), "The project demo.q7p has unsaved changes.");
}

TEST_F(AppLifecycle, TheImportDialogStartsInTheProjectsFolderWithAnEmptyName) {
  harness->frames(2);
  ASSERT_TRUE(app().saveProject(dir / "demo.q7p"));
  app().showImportProjectDialog();
  EXPECT_EQ(app().fileDialog.title, "Import project (unpacked next to the zip)");
  EXPECT_EQ(app().fileDialog.nameText, "");
  // The dialog holds the resolved folder, hence the canonical form on the expected side too.
  EXPECT_EQ(app().fileDialog.directory, std::filesystem::canonical(dir.path()));
  // Open, by contrast, offers the project's own file.
  app().showOpenProjectDialog();
  EXPECT_EQ(app().fileDialog.nameText, "demo.q7p");
}

// A click behind the offered name and typing replace the name instead of
// appending to it ("project.q7pdemo.q7p").
TEST_F(AppLifecycle, TypingIntoTheFileDialogsNameFieldReplacesTheNameItOffers) {
  harness->frames(2);
  ASSERT_TRUE(app().saveProject(dir / "project.q7p"));
  app().showSaveAsDialog();
  harness->frames(2);
  ASSERT_TRUE(popupOpen("Save project as"));
  ASSERT_EQ(app().fileDialog.nameText, "project.q7p");
  ImGuiWindow* popup = ImGui::FindWindowByName("Save project as");
  // The id is computed from the popup's own id stack, so it matches only as long as the field is
  // drawn directly in the popup and not in a child window or under a pushed id.
  const ImGuiID nameField = popup->GetID("##name");
  // Up from the bottom of the dialog, right of the name's end, until the field is under the mouse.
  bool hovered = false;
  // Three pixels a step is finer than the height of a text field, so the scan can't step over it.
  // It stops with the mouse still on the field, and the click that follows needs no position of
  // its own.
  for (float y = popup->Pos.y + popup->Size.y - 2; !hovered && y > popup->Pos.y; y -= 3) {
    harness->imgui().setMouse(popup->Pos.x + 300, y);
    harness->frame();
    hovered = GImGui->HoveredId == nameField;
  }
  ASSERT_TRUE(hovered);
  harness->imgui().setMouseDown(0, true);
  harness->frame();
  harness->imgui().setMouseDown(0, false);
  harness->frame();
  // The characters are only queued here; the field takes them in the frames that follow.
  ImGui::GetIO().AddInputCharactersUTF8("demo");
  harness->frames(2);
  EXPECT_EQ(app().fileDialog.nameText, "demo");
  // Enter in the field confirms the dialog, so the name typed is also the file written, in the
  // folder the dialog stands in.
  press(GLFW_KEY_ENTER);
  harness->frame();
  EXPECT_TRUE(std::filesystem::exists(dir / "demo.q7p"));
  EXPECT_EQ(app().project.path.filename(), "demo.q7p");
}

// The new project has no file yet, so Save has to ask for a name first. The exit stays parked
// through the question and the file dialog until a save succeeds.
TEST_F(AppLifecycle, SaveInTheQuestionGoesThroughSaveAsAndThenExits) {
  harness->frames(2);
  app().newPage("");
  app().requestExit();
  harness->frames(2);
  ASSERT_TRUE(popupOpen("Unsaved changes"));
  EXPECT_EQ(app().confirmReason, "closing");
  click(bottomButton("Unsaved changes", 0, 100)); // Save
  EXPECT_EQ(app().fileDialog.title, "Save project as");
  ASSERT_TRUE(app().fileDialog.callback);
  EXPECT_FALSE(app().exitRequested);
  // A failing save runs nothing; a good one runs the parked exit.
  app().fileDialog.callback(dir / "no" / "such" / "x.q7p");
  EXPECT_FALSE(app().exitRequested);
  app().fileDialog.callback(dir / "chosen.q7p");
  EXPECT_TRUE(app().exitRequested);
  EXPECT_TRUE(std::filesystem::exists(dir / "chosen.q7p"));
}

TEST_F(AppLifecycle, SettingsOkWritesTheFileAndCancelLeavesItUntouched) {
  harness->frames(2);
  const char* const labels[] = {"OK", "Cancel"};
  app().openSettingsDialog();
  // bottomButton reads the window's size, and an auto-sized window needs its first frames to reach
  // it.
  harness->frames(3);
  // The window edits settingsEdit, a separate set of values; app().packRecordings is the one in
  // effect and may change only with OK.
  app().settingsEdit.packRecordings = false;
  click(bottomButton("Settings", 1, 0, labels)); // Cancel
  EXPECT_FALSE(app().settingsOpen);
  EXPECT_TRUE(app().packRecordings);
  EXPECT_FALSE(std::filesystem::exists(options.settingsFile));

  app().openSettingsDialog();
  harness->frames(3);
  // Opening the window fills settingsEdit from the current values again, so the cancelled edit is
  // gone.
  EXPECT_TRUE(app().settingsEdit.packRecordings);
  app().settingsEdit.packRecordings = false;
  app().settingsEdit.reopenLastProject = true;
  // A save while the window is open changes the recent list; OK keeps it.
  ASSERT_TRUE(app().saveProject(dir / "kept.q7p"));
  const std::string afterSave = readFile(options.settingsFile);
  click(bottomButton("Settings", 0, 0, labels)); // OK
  EXPECT_FALSE(app().settingsOpen);
  Result<Settings> stored = loadSettings(options.settingsFile);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored.value().packRecordings);
  EXPECT_TRUE(stored.value().reopenLastProject);
  ASSERT_EQ(stored.value().recentProjects.size(), 1u);
  EXPECT_EQ(stored.value().recentProjects[0].filename(), "kept.q7p");
  EXPECT_FALSE(app().packRecordings);

  // Escape is a Cancel too.
  app().openSettingsDialog();
  harness->frames(3);
  app().settingsEdit.packRecordings = true;
  // Taken after OK has written the file, so equal text after Escape means that the edit was
  // dropped.
  const std::string beforeEscape = readFile(options.settingsFile);
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(app().settingsOpen);
  EXPECT_EQ(readFile(options.settingsFile), beforeEscape);
  // Shows that OK changed the file at all; without that the comparison above would prove little.
  EXPECT_NE(afterSave, beforeEscape);
}

TEST_F(AppLifecycle, ShortcutsSaveOrAskAndAreBlockedWhileAPopupIsOpen) {
  harness->frames(2);
  const std::filesystem::path file = dir / "keys.q7p";
  // With a file of its own the project can be saved by Ctrl+S without a question. Earlier lines
  // stay in the log, so the checks count from the number of saves taken next.
  ASSERT_TRUE(app().saveProject(file));
  const std::size_t saves = harness->countLogLines("project saved to ");
  chord(true, false, GLFW_KEY_S);
  EXPECT_EQ(harness->countLogLines("project saved to "), saves + 1);
  // Ctrl+Shift+S asks for a name and does not save.
  chord(true, true, GLFW_KEY_S);
  EXPECT_EQ(harness->countLogLines("project saved to "), saves + 1);
  EXPECT_EQ(app().fileDialog.title, "Save project as");
  harness->frames(2);
  EXPECT_TRUE(popupOpen("Save project as"));
  // The file dialog is a popup: Ctrl+S does nothing now.
  chord(true, false, GLFW_KEY_S);
  EXPECT_EQ(harness->countLogLines("project saved to "), saves + 1);
}

// Each expectation is built from a smaller one, so a row shows just what its states add.
// Connecting needs a device that is down, disconnecting one that holds a link, and starting one
// that is connected.
TEST(MenuState, EnabledEntriesFollowMeasuringTheCatalogueAndTheStates) {
  struct Case {
    const char* what;
    DeviceStates states;
    bool measuring;
    bool catalogueEmpty;
    MenuEnabled expected;
  };
  MenuEnabled idle; // nothing connected, not measuring, no devices
  idle.newProject = idle.openProject = idle.importProject = idle.openRecording = true;
  idle.addEcu = idle.addBus = idle.projectShortcuts = idle.recentProjects = true;
  // Connect and disconnect are both enabled here, as there is one device for each.
  MenuEnabled mixed = idle; // one ECU connected, one bus not
  mixed.connectAll = mixed.disconnectAll = mixed.start = mixed.connectButton = mixed.startButton = true;
  mixed.disconnectButton = true;
  MenuEnabled allDown = idle;
  allDown.connectAll = allDown.connectButton = true;
  // Starts from nothing and not from idle: while measuring, the entries that would replace the
  // project or its devices are off.
  MenuEnabled running = MenuEnabled{};
  running.recentProjects = running.stop = running.disconnectAll = true;
  // The menu's "connect all" goes by the states alone, while the button also needs a catalogue
  // that isn't empty.
  MenuEnabled unknownCatalogue = idle; // states present, catalogue not delivered yet
  unknownCatalogue.connectAll = true;
  // A failed session counts as disconnected for connecting, and still holds
  // its link for "Disconnect"; nothing answers a start.
  MenuEnabled onlyFailed = idle;
  onlyFailed.connectAll = onlyFailed.connectButton = true;
  onlyFailed.disconnectAll = onlyFailed.disconnectButton = true;
  MenuEnabled failedAndConnected = onlyFailed;
  failedAndConnected.start = failedAndConnected.startButton = true;
  using session::SessionState;
  const Case cases[] = {
      {"no devices", {}, false, true, idle},
      {"one connected ECU and one listening-free bus",
       {{"E", SessionState::connected}, {"B", SessionState::disconnected}}, false, false, mixed},
      {"everything disconnected", {{"E", SessionState::disconnected}, {"B", SessionState::disconnected}}, false,
       false, allDown},
      {"measuring", {{"E", SessionState::measuring}, {"B", SessionState::connected}}, true, false, running},
      {"disconnected but no catalogue", {{"E", SessionState::disconnected}}, false, true, unknownCatalogue},
      {"one failed ECU", {{"E", SessionState::failed}}, false, false, onlyFailed},
      {"a failed and a connected ECU", {{"E", SessionState::failed}, {"F", SessionState::connected}}, false, false,
       failedAndConnected},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menuEnabled(c.states, c.measuring, c.catalogueEmpty, false), c.expected) << c.what;
  // A start in progress, which a slave may hold with EV_CMD_PENDING, can be stopped.
  MenuEnabled starting = mixed;
  starting.stop = true;
  // Takes the states of the mixed row by its index, so that row has to stay second in the table.
  // The last argument adds stop and changes nothing else.
  EXPECT_EQ(menuEnabled(cases[1].states, false, false, false, true), starting);
  EXPECT_FALSE(menuEnabled({}, false, true, true).recentProjects);
}

TEST(MenuState, RecentFolderTextShortensHomeAndLongFolders) {
  EXPECT_EQ(recentFolderText("/home/user/work/a.q7p", "/home/user"), "~/work");
  EXPECT_EQ(recentFolderText("/home/user/work/a.q7p", ""), "/home/user/work");
  EXPECT_EQ(recentFolderText("/opt/a.q7p", "/home/user"), "/opt");
  // One slash and 49 letters make 50 characters. The text is cut to 40: three dots and the last 37
  // characters, which is what substr(13) leaves of 50.
  const std::string fifty = "/" + std::string(49, 'x');
  const std::string shown = recentFolderText(fifty + "/a.q7p", "/home/user");
  EXPECT_EQ(shown.size(), 40u);
  EXPECT_EQ(shown, "..." + fifty.substr(13));
  // Counts each occurrence after the first: one for the second 2 and two for the further 3s, 3 in
  // all.
  EXPECT_EQ(countRepeatedIds({1, 2, 2, 3, 3, 3}), 3);
}

} // namespace
} // namespace q7::gui
