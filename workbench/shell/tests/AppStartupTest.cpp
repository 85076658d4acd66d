// What the App opens at start, and the frame's start-up requests and timed hooks.
#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/project/ProjectExport.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/project/Settings.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;

// Checks which project, pages, log lines and requests the App has once it is built from its
// options and settings file. The fixture writes a saved project and a zipped one into a temporary
// directory, under page titles that differ from the "Page 1" of a new project, so the first page's
// title tells which one was opened. Options and settings have to be in place before an AppHarness
// is built, because most checks follow its construction without a frame in between. The later
// tests then run frames by hand to see when the timed requests act.
class AppStartup : public ::testing::Test {
protected:
  void SetUp() override {
    // Only the path is set here: a test that writes no settings itself starts without a settings
    // file.
    options.settingsFile = dir / "settings.json";
    // A saved project with one page "Saved"
    Project saved;
    saved.pages.push_back(PageConfig{3, "Saved", ""});
    ASSERT_TRUE(writeProject(dir / "saved.q7p", saved));
    // and a zip of another with one page "Zipped".
    Project zipped;
    zipped.pages.push_back(PageConfig{4, "Zipped", ""});
    std::filesystem::create_directories(dir / "src");
    ASSERT_TRUE(writeProject(dir / "src" / "zipped.q7p", zipped));
    std::filesystem::create_directories(dir / "zips");
    Result<ExportReport> exported = exportProjectZip(zipped, dir / "zips" / "zipped.zip");
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(exported) << exported.error().text();
  }
  // Replaces the whole settings file, so it has to run before the harness that should read it. A
  // failed ASSERT leaves only this helper, not the calling test.
  void reopenSetting(const std::filesystem::path& last) {
    Settings settings;
    settings.reopenLastProject = true;
    settings.recentProjects = {last};
    ASSERT_TRUE(saveSettings(options.settingsFile, settings));
  }
  // Without pages this gives an empty string, so a comparison fails cleanly instead of calling
  // front() on an empty container.
  std::string firstPage(App& app) { return app.pages.empty() ? std::string() : app.pages.front().title; }

  TempDir dir;
  AppOptions options;
};

TEST_F(AppStartup, AProjectAndAZipTogetherImportTheZipIntoANewProject) {
  options.project = dir / "saved.q7p";
  options.importZip = dir / "zips" / "zipped.zip";
  AppHarness harness(options);
  EXPECT_EQ(firstPage(harness.app()), "Zipped");
  EXPECT_TRUE(harness.hasLogLine("project unpacked to "));
}

TEST_F(AppStartup, TheImportSizeLimitOfTheSettingsHoldsAndStays) {
  Settings settings;
  settings.importSizeLimit = 10; // less than the zipped project file
  ASSERT_TRUE(saveSettings(options.settingsFile, settings));
  // Opening a project rewrites the settings with it in the recent list.
  options.project = dir / "saved.q7p";
  { AppHarness harness(options); }
  // Read back from disk after the first App has ended, so this sees what that App left in the
  // file.
  Result<Settings> kept = loadSettings(options.settingsFile);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept.value().recentProjects.size(), 1u);
  EXPECT_EQ(kept.value().importSizeLimit, 10u);

  options.project.clear();
  options.importZip = dir / "zips" / "zipped.zip";
  AppHarness harness(options);
  EXPECT_TRUE(harness.hasLogLine("import: " + options.importZip.string() + ": refused entry \"zipped/zipped.q7p\" "
                               "(the project would unpack to more than its limit of 10 bytes)"));
  EXPECT_FALSE(harness.hasLogLine("project unpacked to "));
  // A refused import leaves no folder beside the zip.
  EXPECT_FALSE(std::filesystem::exists(dir / "zips" / "zipped"));
  EXPECT_EQ(firstPage(harness.app()), "Page 1");
}

TEST_F(AppStartup, AProjectAloneIsOpenedAndOneThatCannotBeReadLeavesANewProject) {
  options.project = dir / "saved.q7p";
  {
    AppHarness harness(options);
    EXPECT_EQ(firstPage(harness.app()), "Saved");
    EXPECT_EQ(harness.app().project.path, dir / "saved.q7p");
    EXPECT_EQ(harness.app().windowTitle(), "Orvane - saved.q7p");
  }
  options.project = dir / "none.q7p";
  AppHarness harness(options);
  App& app = harness.app();
  EXPECT_TRUE(harness.hasLogLine("project: cannot open project " + (dir / "none.q7p").string() +
                                   ": No such file or directory"));
  // An ASSERT, because pages[0] is read below and must exist.
  ASSERT_EQ(app.pages.size(), 1u);
  EXPECT_EQ(app.pages[0].title, "Page 1");
  EXPECT_TRUE(app.project.path.empty());
  // The next display lands on that page.
  app.newDisplay(DisplayKind::Scope, "");
  EXPECT_EQ(app.displays.back().page, app.pages[0].id);
}

// A file named on the command line by a relative path is named in full in
// every message, so that it says where it was looked for.
TEST_F(AppStartup, FilesNamedOnTheCommandLineAreNamedInFull) {
  // Relative names are expected to resolve against the working directory of the test process.
  const std::filesystem::path here = std::filesystem::current_path();
  options.project = "h-wb/repro/nope.q7p";
  options.configs = {"repro/nosuch.json"};
  options.recording = "nosuch.rec";
  AppHarness harness(options);
  EXPECT_TRUE(harness.hasLogLine("project: cannot open project " + (here / "h-wb/repro/nope.q7p").string() + ": "));
  EXPECT_TRUE(harness.hasLogLine("configuration: ")) << "no line for the configuration";
  EXPECT_TRUE(harness.hasLogLine((here / "repro/nosuch.json").string()));
  // This line is waited for, while those of the project and the configuration are expected as soon
  // as the harness is built.
  EXPECT_TRUE(harness.waitForLog("recording: "));
  EXPECT_TRUE(harness.hasLogLine((here / "nosuch.rec").string()));
  // The leading space in the pattern finds the path only where it stands relative: in the full
  // path a separator comes before "h-wb".
  for (const std::string& line : harness.logLines())
    EXPECT_EQ(line.find(" h-wb/repro/"), std::string::npos) << line;
}

TEST_F(AppStartup, TheLastProjectIsReopenedUnlessAConfigurationIsGivenOrItIsGone) {
  reopenSetting(dir / "saved.q7p");
  {
    AppHarness harness(options);
    EXPECT_EQ(firstPage(harness.app()), "Saved");
  }
  {
    // A copy, so that the last case below runs without a configuration and only the missing
    // project can lead to "Page 1".
    AppOptions withConfig = options;
    // The file is never written: naming a configuration is enough to keep the last project closed.
    withConfig.configs = {(dir / "missing.json").string()};
    AppHarness harness(withConfig);
    EXPECT_EQ(firstPage(harness.app()), "Page 1");
    EXPECT_EQ(harness.app().windowTitle(), "Orvane - new project");
  }
  reopenSetting(dir / "gone.q7p");
  AppHarness harness(options);
  EXPECT_EQ(firstPage(harness.app()), "Page 1");
  EXPECT_TRUE(harness.hasLogLine("last project " + (dir / "gone.q7p").string() + " not found - new project"));
}

TEST_F(AppStartup, UnreadableSettingsKeepTheDefaults) {
  test::writeFile(options.settingsFile, "{ not json");
  AppHarness harness(options);
  EXPECT_TRUE(harness.hasLogLine("settings: "));
  EXPECT_TRUE(harness.hasLogLine(" - defaults used"));
  EXPECT_TRUE(harness.app().packRecordings);
  EXPECT_FALSE(harness.app().reopenLastProject);
  EXPECT_EQ(firstPage(harness.app()), "Page 1");
}

TEST_F(AppStartup, MeasureAloneAsksToConnectAndToMeasure) {
  options.measure = true;
  AppHarness harness(options);
  EXPECT_TRUE(harness.app().connectAtStart);
  EXPECT_TRUE(harness.app().measureAtStart);
  // A project without devices: the catalogue stays empty and nothing is posted.
  harness.frames(5);
  // Waits for any work the frames posted, and the two frames after it let a resulting message
  // reach the log before its absence is checked.
  harness.app().worker.waitIdle();
  harness.frames(2);
  EXPECT_TRUE(harness.app().connectAtStart);
  EXPECT_FALSE(harness.hasLogLine("no ECU or bus configured"));
}

TEST_F(AppStartup, TimedHooksActAtTheirFrames) {
  options.testExit = true;
  options.dialog = "save";
  options.thenOpen = dir / "saved.q7p";
  // Only the first entry has the form with a value and then "@" and the frame. "bad" has no "=",
  // and in "ECU:x@1=2" the "@" comes before the "=".
  options.demoWrites = {"ECU:gain=1@3", "bad", "ECU:x@1=2"};
  AppHarness harness(options);
  App& app = harness.app();
  harness.frame();
  // The malformed entries go at once, without a write; the good one waits for frame 3.
  EXPECT_EQ(app.demoWrites, (std::vector<std::string>{"ECU:gain=1@3"}));
  harness.frames(2);
  EXPECT_TRUE(app.demoWrites.empty());
  // The project has no ECU, so the well-formed write gets as far as looking up its name and is
  // reported there.
  EXPECT_TRUE(harness.waitForLog("ECU:gain: unknown ECU"));
  while (app.frameCount < 4) harness.frame();
  EXPECT_FALSE(app.fileDialog.openRequested);
  harness.frame(); // frame 5
  EXPECT_EQ(app.fileDialog.title, "Save project as");
  EXPECT_EQ(app.fileDialog.mode, FileDialog::Mode::Save);
  EXPECT_EQ(app.fileDialog.nameText, "project.q7p");
  EXPECT_EQ(firstPage(app), "Saved");
  while (app.frameCount < 69) harness.frame();
  // The exit is requested at frame 70: not yet after 69 frames, but after the next one.
  EXPECT_FALSE(app.exitRequested);
  harness.frame();
  EXPECT_TRUE(app.exitRequested);
}

} // namespace
} // namespace q7::gui
