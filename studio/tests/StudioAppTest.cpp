// The StudioApp without a window: the open order of the constructor, the
// actions with their log lines, the log's length, the title and the exit.
#include <algorithm>

#include <gtest/gtest.h>

#include "studio/RulesFile.h"
#include "studio/SessionFile.h"
#include "studio/StudioApp.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

// The log line without its "%H:%M:%S  " time.
std::string text(const std::string& line) { return line.size() >= 10 ? line.substr(10) : line; }

// The log lines in order, each without its time, so that tests can compare them whole.
std::vector<std::string> texts(const StudioApp& app) {
  std::vector<std::string> out;
  for (const std::string& line : app.logLines) out.push_back(text(line));
  return out;
}

// Adds an A2L and a rules file to the compiled program of the base class, so each test starts with
// fresh copies it may overwrite.
class StudioAppTest : public CompiledStudioTest {
protected:
  void SetUp() override {
    // Has to come first, since the fixture used below is set up by the base class.
    CompiledStudioTest::SetUp();
    // A skip in the base class returns from that function alone; without this check the code below
    // would go on without a compiled program.
    if (IsSkipped()) return;
    // With 8 the A2L has one object that differs from the ELF, which gives the update tests
    // something to write. With 0, as in other.a2l further down, no row counts as changed.
    writeFile(dir / "w.a2l", fixtureA2l(fixture, 8));
    RuleSet rules;
    rules.conversions.emplace_back().typedefPattern = "T_Volt_mV";
    rules.kinds.push_back({"cal_*", "", ObjectKind::Parameter, true});
    ASSERT_TRUE(writeRules(dir / "r.q7rules", rules).ok());
  }
};

TEST_F(StudioAppTest, WithoutFilesNothingIsLoaded) {
  StudioApp app(StudioOptions{});
  EXPECT_TRUE(app.rows.empty());
  EXPECT_TRUE(app.logLines.empty());
  EXPECT_FALSE(app.elfLoaded());
  EXPECT_EQ(windowTitle(app), "q7-a2l-studio");
  EXPECT_TRUE(app.visibleRowsDirty);
  EXPECT_EQ(app.toAddCount() + app.rulesApplyCount(), 0u);
  // With no A2L loaded the action does nothing but say so in the log.
  app.updateA2l();
  EXPECT_EQ(text(app.logLines.back()), "update: no A2L loaded (export a new one instead)");
  // No rules are unsaved, so the exit is granted without asking.
  app.requestExit();
  EXPECT_TRUE(app.quitRequested);
}

// The session is opened first and the files named in the options after it, so the option's A2L
// replaces the session's while the ELF, the rules and the choice of variables stay.
TEST_F(StudioAppTest, CommandLineOptionsAndFilesAfterTheSession) {
  SessionFile session;
  session.rules = dir / "r.q7rules";
  session.elf = fixture.elf;
  session.a2l = dir / "w.a2l";
  session.added["fval"] = true;
  ASSERT_TRUE(writeSession(dir / "s.q7studio", session).ok());
  writeFile(dir / "other.a2l", fixtureA2l(fixture, 0));

  StudioOptions options;
  options.session = dir / "s.q7studio";
  options.a2l = dir / "other.a2l";
  options.select = "dval";
  options.search = "cal";
  options.tab = "rules";
  StudioApp app(options);
  // The log shows the order: the session's rules, ELF and A2L, then the session itself, and last
  // the A2L from the options.
  const std::vector<std::string> lines = texts(app);
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "rules " + (dir / "r.q7rules").string() + ": 1 conversion rule(s), 1 kind rule(s)");
  EXPECT_EQ(lines[1].rfind("ELF " + fixture.elf.string() + ": ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" scalar variables"), std::string::npos);
  EXPECT_EQ(lines[2], "A2L " + (dir / "w.a2l").string() + ": 3 objects");
  EXPECT_EQ(lines[3], "session " + (dir / "s.q7studio").string());
  EXPECT_EQ(lines[4], "A2L " + (dir / "other.a2l").string() + ": 3 objects");
  EXPECT_EQ(app.a2lPath, dir / "other.a2l");
  EXPECT_EQ(app.statusCount(RowStatus::Changed), 0u);
  EXPECT_EQ(app.toAddCount(), 1u); // the session's choice
  EXPECT_EQ(app.selectedName, "dval");
  // Preselecting a variable sets both the current name and the set of selected names, and the two
  // have to agree.
  EXPECT_EQ(app.selection, (std::set<std::string>{"dval"}));
  EXPECT_EQ(app.searchText, "cal");
  EXPECT_TRUE(app.openRulesTab);
  EXPECT_TRUE(app.startupFailures.empty());
  EXPECT_EQ(windowTitle(app), "q7-a2l-studio - other.a2l + studio.elf  [r.q7rules]");
}

TEST_F(StudioAppTest, ActionsLogTheirResults) {
  StudioOptions options;
  options.elf = fixture.elf;
  options.a2l = dir / "w.a2l";
  StudioApp app(options);
  EXPECT_EQ(app.statusCount(RowStatus::Changed), 1u);
  // With an A2L loaded the proposed name is that file's with "_updated" added, so accepting it
  // does not aim at the file that was read.
  EXPECT_EQ(app.defaultExportPath(), dir / "w_updated.a2l");

  app.openRules(dir / "missing.q7rules");
  EXPECT_EQ(text(app.logLines.back()), "rules: cannot open " + (dir / "missing.q7rules").string());
  // A rules file that could not be opened must not become the current one, or a later save would
  // go to it.
  EXPECT_TRUE(app.rulesPath.empty());

  app.rules.conversions.emplace_back().variablePattern = "x";
  // The rules were edited directly, and this call is what marks them as unsaved. As they have no
  // file yet, the title shows "rules *".
  app.rulesChanged();
  EXPECT_TRUE(app.rulesDirty);
  EXPECT_EQ(windowTitle(app), "q7-a2l-studio - w.a2l + studio.elf  [rules *]");
  // Unsaved rules hold the exit back: a question is left pending and the program is not asked to
  // quit.
  app.requestExit();
  EXPECT_FALSE(app.quitRequested);
  EXPECT_TRUE(app.confirmExitPending);

  // Saving the session does not save the rules, so the log line points out that they are still
  // unsaved.
  app.saveSession(dir / "s.q7studio");
  EXPECT_EQ(text(app.logLines.back()),
            "session saved to " + (dir / "s.q7studio").string() + " (the rules are not saved yet)");
  EXPECT_EQ(app.sessionPath, dir / "s.q7studio");
  // Missing folders are not created, and the failure comes back as false as well as in the log.
  EXPECT_FALSE(app.saveRules(dir / "no" / "such" / "r.q7rules"));
  EXPECT_EQ(text(app.logLines.back()).rfind("rules: cannot write ", 0), 0u) << app.logLines.back();
  // A successful save clears the unsaved mark and makes this file the current one, as the title
  // below shows.
  EXPECT_TRUE(app.saveRules(dir / "saved.q7rules"));
  EXPECT_EQ(text(app.logLines.back()), "rules saved to " + (dir / "saved.q7rules").string());
  EXPECT_FALSE(app.rulesDirty);
  EXPECT_EQ(windowTitle(app), "q7-a2l-studio - w.a2l + studio.elf  [saved.q7rules]");

  app.exportA2l(dir / "no" / "such" / "x.a2l");
  EXPECT_EQ(text(app.logLines.back()).rfind("export: cannot write ", 0), 0u) << app.logLines.back();
  app.exportA2l(dir / "copy.a2l");
  EXPECT_EQ(text(app.logLines.back()), "A2L written to " + (dir / "copy.a2l").string() +
                                           ": 1 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 "
                                           "object(s) added");
  EXPECT_EQ(readFile(dir / "w.a2l"), fixtureA2l(fixture, 8)); // an export leaves the loaded file alone
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "copy.a2l"));
  // Exporting onto the loaded file is refused with a pointer to Update, and the file stays as it
  // was.
  app.exportA2l(app.a2lPath);
  EXPECT_EQ(text(app.logLines.back()).rfind("export: " + app.a2lPath.string() + " is the A2L that was read: update it", 0),
            0u)
      << text(app.logLines.back());
  EXPECT_EQ(readFile(dir / "w.a2l"), fixtureA2l(fixture, 8));
  // A file the user made read-only is not replaced from the window either.
  const auto writable = std::filesystem::status(dir / "w.a2l").permissions();
  std::filesystem::permissions(dir / "w.a2l", std::filesystem::perms::owner_read);
  app.updateA2l();
  EXPECT_EQ(text(app.logLines.back()), "update: " + app.a2lPath.string() + " is read-only");
  EXPECT_EQ(readFile(dir / "w.a2l"), fixtureA2l(fixture, 8));
  const std::string copied = readFile(dir / "copy.a2l");
  // The same protection for an export: the target exists and may be replaced, but not once it is
  // read-only.
  std::filesystem::permissions(dir / "copy.a2l", std::filesystem::perms::owner_read);
  app.exportA2l(dir / "copy.a2l");
  EXPECT_EQ(text(app.logLines.back()), "export: " + (dir / "copy.a2l").string() + " is read-only");
  EXPECT_EQ(readFile(dir / "copy.a2l"), copied);
  // Gives back the write permission, without which the update below would be refused again.
  std::filesystem::permissions(dir / "w.a2l", writable);
  // Cleared by hand so that the check after the update shows that the update itself set it.
  app.visibleRowsDirty = false;
  app.updateA2l();
  EXPECT_EQ(text(app.logLines.back()), "A2L updated (w.a2l, previous version in .bak): 1 address(es), 0 type(s), 0 "
                                       "bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added");
  EXPECT_TRUE(app.visibleRowsDirty);
  EXPECT_EQ(app.statusCount(RowStatus::Changed), 0u); // reloaded
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "w.a2l"));

  // Without an A2L each row is known from the ELF alone, and the proposed export name is taken
  // from the ELF: studio.elf gives studio.a2l beside it.
  app.closeA2lAction();
  EXPECT_EQ(text(app.logLines.back()), "A2L closed: Export writes a new A2L from the ELF");
  EXPECT_EQ(app.defaultExportPath(), fixture.elf.parent_path() / "studio.a2l");
  EXPECT_EQ(app.statusCount(RowStatus::ElfOnly), app.rows.size());
}

// An edit made to the loaded A2L in an editor after the studio read it:
// Update reads the file again and shows it instead of writing over it; the
// next Update writes the edit with the changes and keeps the edited file as
// .bak; one with nothing to change writes nothing and leaves that .bak.
TEST_F(StudioAppTest, AnUpdateWritesOnlyOverTheFileItShowsAndNothingWhenNothingChanges) {
  StudioOptions options;
  options.elf = fixture.elf;
  options.a2l = dir / "w.a2l";
  StudioApp app(options);
  ASSERT_EQ(app.statusCount(RowStatus::Changed), 1u);
  // The added comment makes the file longer, which is the difference the log names as "its size".
  // It leaves the objects alone, so one row still counts as changed.
  const std::string edited = fixtureA2l(fixture, 8) + "/* the user's note */\n";
  writeFile(dir / "w.a2l", edited);

  app.updateA2l();
  const std::vector<std::string> lines = texts(app);
  // Searched for in the whole log because the line about reading the file again comes after it.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "update: " + app.a2lPath.string() +
                          " changed on disk since it was read (its size): nothing written; read again, the table "
                          "shows the file as it is now - Update A2L writes it"),
            lines.end());
  EXPECT_EQ(text(app.logLines.back()).rfind("A2L " + app.a2lPath.string() + ": ", 0), 0u) << app.logLines.back();
  EXPECT_EQ(readFile(dir / "w.a2l"), edited);
  // Nothing was written, so there must be no backup either.
  EXPECT_FALSE(fs::exists(dir / "w.a2l.bak"));
  EXPECT_EQ(app.a2lText, edited);
  EXPECT_EQ(app.statusCount(RowStatus::Changed), 1u);

  app.updateA2l();
  EXPECT_EQ(text(app.logLines.back()).rfind("A2L updated (w.a2l, previous version in .bak): 1 address(es)", 0), 0u)
      << app.logLines.back();
  // The backup holds the user's edited text and not the one the studio had read first.
  EXPECT_EQ(readFile(dir / "w.a2l.bak"), edited);
  const std::string updated = readFile(dir / "w.a2l");
  EXPECT_NE(updated.find("/* the user's note */"), std::string::npos);

  // Everything already matches. Writing anyway would replace the backup with the updated text, and
  // the version before the update would be lost.
  app.updateA2l();
  EXPECT_EQ(text(app.logLines.back()).rfind("A2L unchanged (w.a2l, nothing to write, w.a2l.bak left as it was): "
                                            "0 address(es)",
                                            0),
            0u)
      << app.logLines.back();
  EXPECT_EQ(readFile(dir / "w.a2l.bak"), edited);
  EXPECT_EQ(readFile(dir / "w.a2l"), updated);
}

// The window refuses a rule with the factor 0 as the batch mode does,
// naming it, and says so beside the rule's factor.
TEST_F(StudioAppTest, ARuleWithTheFactorZeroIsRefusedWhenWritten) {
  StudioOptions options;
  options.elf = fixture.elf;
  StudioApp app(options);
  // The reference points into the vector, so no further rule may be added while it is in use.
  ConversionRule& rule = app.rules.conversions.emplace_back();
  rule.name = "volts";
  rule.typedefPattern = "T_Sensor_mV";
  rule.factor = 0;
  app.rulesChanged();
  // No A2L is loaded, so every row is marked to be added; otherwise the rule would have no object
  // to apply to.
  for (std::size_t i = 0; i < app.rows.size(); ++i) app.setAdd(i, true);
  // Makes sure the rule really reaches a variable, so that the export has a use for the factor.
  ASSERT_GT(app.rulesApplyCount(), 0u);
  app.exportA2l(dir / "new.a2l");
  EXPECT_EQ(text(app.logLines.back()),
            "export: conversion rule \"volts\" has the factor 0: every raw value would show as its offset and no "
            "value could be written back - give it another factor; nothing written");
  EXPECT_FALSE(fs::exists(dir / "new.a2l"));
}

TEST_F(StudioAppTest, StartupFailuresAreKept) {
  StudioOptions options;
  options.elf = dir / "missing.elf";
  // This file is valid, so the missing ELF is the single failure to be counted.
  options.rules = dir / "r.q7rules";
  StudioApp app(options);
  ASSERT_EQ(app.startupFailures.size(), 1u);
  EXPECT_EQ(app.startupFailures[0].rfind("ELF: ", 0), 0u);
  app.openElf(dir / "missing.elf"); // later failures are the window's business
  EXPECT_EQ(app.startupFailures.size(), 1u);
}

// A session naming a folder as its ELF and A2L: two log lines, once each
// prefix, and the document as it was.
TEST_F(StudioAppTest, ASessionNamingAFolderLogsWhatItIs) {
  // Both paths are taken relative to the session's folder, so "." becomes the temporary folder
  // itself, written with the dot at the end.
  writeFile(dir / "s.q7studio", R"({"elf": ".", "a2l": "."})");
  StudioOptions options;
  options.elf = fixture.elf;
  StudioApp app(options);
  app.openSession(dir / "s.q7studio");
  const std::vector<std::string> lines = texts(app);
  const std::string folder = (dir / ".").string();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ELF: " + folder + ": not a file"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A2L: " + folder + ": not a file"), lines.end())
      << ::testing::PrintToString(lines);
  // The ELF opened before stays loaded when the session's own cannot be opened.
  EXPECT_EQ(app.elfPath, fixture.elf);
}

TEST_F(StudioAppTest, TheLogKeepsTheNewestThousandLines) {
  StudioApp app(StudioOptions{});
  for (int i = 0; i < 1001; ++i) app.log("line " + std::to_string(i));
  ASSERT_EQ(app.logLines.size(), 1000u);
  EXPECT_EQ(text(app.logLines.front()), "line 1");
  EXPECT_EQ(text(app.logLines.back()), "line 1000");
  // Checks the ten characters the helper cuts off: eight for the time, with a colon after the
  // hours, and then two spaces.
  EXPECT_EQ(app.logLines.back()[2], ':');
  EXPECT_EQ(app.logLines.back().substr(8, 2), "  ");
}

} // namespace
} // namespace q7::studio::test
