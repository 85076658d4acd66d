// The App's signal look-ups and the recording viewer, on hand-made catalogues
// and recordings written by the recording writer.
#include <gtest/gtest.h>

#include <fstream>

#include "session/QualifiedName.h"
#include "storage/Recording.h"
#include "storage/RecordingPacker.h"
#include "storage/RecordingWriter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/RecordingCatalogue.h"

namespace q7::gui {
namespace {

using q7::test::AppHarness;
using q7::test::TempDir;

AppOptions quietOptions(const TempDir& dir) {
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  return options;
}

CatalogEntry entry(const std::string& source, const std::string& name, std::optional<std::uint16_t> event = {}) {
  CatalogEntry row;
  row.qualifiedName = session::qualifiedName(source, name);
  row.name = name;
  row.event = event;
  return row;
}

CatalogSource source(const std::string& name, std::uint16_t defaultEvent, std::vector<CatalogEntry> entries,
                     bool isBus = false) {
  CatalogSource result;
  result.ecuEntry.name = name;
  result.ecuEntry.config.daq.defaultEvent = defaultEvent;
  result.isBus = isBus;
  result.entries = std::move(entries);
  return result;
}

bool hasLine(AppHarness& harness, const std::string& text) {
  for (const std::string& line : harness.logLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(AppLookups, SourceEntryAndEventPrecedence) {
  TempDir dir;
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  app.liveCatalogue = {source("ECU", 5, {entry("ECU", "withEvent", 3), entry("ECU", "noEvent")}),
                       source("BUS", 0, {entry("BUS", "Msg.Sig")}, true)};
  app.recordingCatalogue = {source("run1.rec: ECU", 0, {entry("ECU", "recordedOnly"), entry("", "bare")})};
  app.mergeRecordingCatalog();
  app.project.events["ECU:chosen"] = 9;
  app.project.events["ECU:withEvent"] = 7;

  EXPECT_EQ(app.findSource("ECU:anything"), &app.liveCatalogue[0]);
  EXPECT_EQ(app.findSource("BUS:Msg.Sig"), &app.liveCatalogue[1]);
  EXPECT_EQ(app.findEcuSource("BUS:Msg.Sig"), nullptr);
  EXPECT_EQ(app.findEcuSource("ECU:x"), &app.liveCatalogue[0]);
  EXPECT_EQ(app.findSource("noEvent"), nullptr); // no ':' and no source without a name
  EXPECT_EQ(app.findSource("OTHER:x"), nullptr);
  EXPECT_EQ(app.findSource("run1.rec: ECU:recordedOnly"), nullptr); // recordings are no live source

  // A recorded signal is found in the catalogue but has no source.
  const CatalogEntry* recorded = app.findCatalogEntry("ECU:recordedOnly");
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->name, "recordedOnly");
  EXPECT_NE(app.findCatalogEntry("bare"), nullptr);
  EXPECT_EQ(app.findCatalogEntry("ECU:missing"), nullptr);
  EXPECT_EQ(app.findCatalogEntry("ECU:withEvent"), &app.shownCatalogue[0].entries[0]);

  struct Case {
    std::string name;
    std::uint16_t event;
  };
  const Case cases[] = {
      {"ECU:withEvent", 7},    // the project's choice beats the entry's event
      {"ECU:chosen", 9},       // a choice for a name the catalogue does not know
      {"ECU:noEvent", 5},      // the source's default event
      {"ECU:unknown", 5},      // no entry, but a source
      {"BUS:Msg.Sig", 0},      // a bus source holds a default configuration
      {"NOWHERE:x", 0},        // no source at all
      {"ECU:recordedOnly", 5}, // found by the catalogue, event from the live source of its name
      {"bare", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(app.eventOfSignal(c.name), c.event) << c.name;

  // A source with an empty name is the one a name without ':' belongs to.
  app.liveCatalogue.push_back(source("", 4, {}));
  EXPECT_EQ(app.findSource("bare"), &app.liveCatalogue[2]);
  EXPECT_EQ(app.eventOfSignal("bare"), 4);
  EXPECT_EQ(app.secondsSinceStart(123), 0.0); // no recording open
}

storage::SignalInfo signal(const std::string& name, std::uint32_t offset, a2l::DataType type = a2l::DataType::UBYTE) {
  storage::SignalInfo info;
  info.name = name;
  info.description = name + " text";
  info.displayName = name == "b" ? "Bee" : "";
  info.type = type;
  info.recordOffset = offset;
  info.conversion.unit = name == "a" ? "rpm" : "";
  return info;
}

storage::GroupInfo group(const std::string& ecu, std::vector<storage::SignalInfo> signals, std::uint32_t size) {
  storage::GroupInfo info;
  info.name = "g" + std::to_string(size);
  info.ecu = ecu;
  info.recordSize = size;
  info.signals = std::move(signals);
  return info;
}

// Two groups of ECU1 and one without an ECU, a few records each; with
// `outage`, ECU1's groups lack 10 to 30 ms.
std::filesystem::path writeRecording(const std::filesystem::path& dir, bool outage = false) {
  storage::RecordingInfo info;
  info.source = "test rig";
  info.startHostNs = 1'000'000'000;
  info.groups = {group("ECU1", {signal("z", 0), signal("a", 1, a2l::DataType::UWORD)}, 3),
                 group("", {signal("bare", 0)}, 1), group("ECU1", {signal("b", 0)}, 1)};
  auto writer = storage::RecordingWriter::create(dir, info, {});
  EXPECT_TRUE(writer) << writer.error().text();
  if (!writer) return dir;
  const std::uint8_t bytes[3] = {1, 2, 3};
  for (int i = 0; i < 5; ++i) {
    const std::int64_t t = 1'000'000'000 + i * 10'000'000;
    writer.value()->push(0, t, std::span(bytes, 3));
    writer.value()->push(1, t, std::span(bytes, 1));
    writer.value()->push(2, t, std::span(bytes, 1));
  }
  if (outage) {
    storage::DataGap gap;
    gap.startNs = 1'010'000'000;
    gap.endNs = 1'030'000'000;
    gap.groups = {0, 2};
    gap.reason = "link lost, reconnected";
    writer.value()->addGap(gap);
  }
  EXPECT_TRUE(writer.value()->close());
  return dir;
}

// What the recording lacks is told with its opening, as q7-rec tells it.
TEST(RecordingView, OpeningTellsTheStretchesWithoutData) {
  TempDir dir;
  const std::filesystem::path rec = writeRecording(dir / "run1.rec", true);
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  app.openRecording(rec);
  ASSERT_NE(app.recording, nullptr);
  EXPECT_TRUE(hasLine(harness, "no data 0.010 .. 0.030 s: ECU1: link lost, reconnected"));
  EXPECT_FALSE(hasLine(harness, "records dropped"));

  // A recording without them, older ones among them, opens with its one line.
  const std::size_t linesBefore = harness.logLines().size();
  app.openRecording(writeRecording(dir / "run2.rec"));
  EXPECT_EQ(harness.logLines().size(), linesBefore + 1);
  EXPECT_TRUE(hasLine(harness, "recording run2.rec (test rig)"));
}

TEST(RecordingView, GroupsBecomeSourcesByRecordingAndEcuName) {
  TempDir dir;
  const std::filesystem::path rec = writeRecording(dir / "run1.rec");
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  app.liveCatalogue = {source("ECU1", 0, {entry("ECU1", "a")})};
  app.displays.resize(2);
  for (App::DisplayState& display : app.displays) {
    display.fitRequest = false;
    display.follow = true;
    display.series["ECU1:a"].times = {1};
    display.seriesWidth = 300;
  }
  app.displays[1].open = false;

  app.openRecording(rec);
  ASSERT_NE(app.recording, nullptr);
  EXPECT_EQ(app.recordingPath, rec);
  EXPECT_TRUE(hasLine(harness, "recording run1.rec (test rig)"));
  ASSERT_EQ(app.recordingCatalogue.size(), 2u);
  const CatalogSource& ecu = app.recordingCatalogue[0];
  EXPECT_EQ(ecu.ecuEntry.name, "run1.rec: ECU1");
  EXPECT_FALSE(ecu.isBus);
  ASSERT_EQ(ecu.entries.size(), 3u);
  EXPECT_EQ(ecu.entries[0].name, "a"); // both groups, sorted by name
  EXPECT_EQ(ecu.entries[1].name, "b");
  EXPECT_EQ(ecu.entries[2].name, "z");
  EXPECT_EQ(ecu.entries[0].qualifiedName, "ECU1:a");
  EXPECT_EQ(ecu.entries[0].unit, "rpm");
  EXPECT_EQ(ecu.entries[0].typeText, "UWORD");
  EXPECT_EQ(ecu.entries[0].description, "a text");
  EXPECT_EQ(ecu.entries[1].displayName, "Bee");
  EXPECT_FALSE(ecu.entries[0].event);
  EXPECT_FALSE(ecu.entries[0].isParameter);
  const CatalogSource& bare = app.recordingCatalogue[1];
  EXPECT_EQ(bare.ecuEntry.name, "run1.rec");
  ASSERT_EQ(bare.entries.size(), 1u);
  EXPECT_EQ(bare.entries[0].qualifiedName, "bare");

  // Shown: the live source first; a name both have points to the live row.
  ASSERT_EQ(app.shownCatalogue.size(), 3u);
  EXPECT_EQ(app.findCatalogEntry("ECU1:a"), &app.shownCatalogue[0].entries[0]);
  EXPECT_EQ(app.findCatalogEntry("ECU1:z"), &app.shownCatalogue[1].entries[2]);
  EXPECT_EQ(app.findCatalogEntry("bare"), &app.shownCatalogue[2].entries[0]);
  EXPECT_DOUBLE_EQ(app.secondsSinceStart(1'500'000'000), 0.5);

  for (const App::DisplayState& display : app.displays) { // closed ones too
    EXPECT_TRUE(display.fitRequest);
    EXPECT_FALSE(display.follow);
    EXPECT_TRUE(display.series.empty());
    EXPECT_EQ(display.seriesWidth, 0u);
  }

  // Opening it again rebuilds the same catalogue; a trailing separator names the directory.
  const std::vector<CatalogSource> first = app.recordingCatalogue;
  app.openRecording(rec.string() + "/");
  ASSERT_EQ(app.recordingCatalogue.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(app.recordingCatalogue[i].ecuEntry.name, first[i].ecuEntry.name);
    EXPECT_EQ(app.recordingCatalogue[i].entries.size(), first[i].entries.size());
  }
  EXPECT_EQ(app.shownCatalogue.size(), 3u);
}

// Zeros behind the records of a group, as a crash leaves them: soon after
// the opening the log pane says, as a warning, which file lost how many
// records, before any display has shown that group (the records are checked
// beside the frames), and the status bar says the recording is damaged.
TEST(RecordingView, WhatTheReaderLeavesOutOfADamagedFileIsInTheLog) {
  TempDir dir;
  const std::filesystem::path rec = writeRecording(dir / "run1.rec");
  const std::filesystem::path damaged = rec / "g0001.rec";
  {
    std::ofstream out(damaged, std::ios::binary | std::ios::app);
    out << std::string(20 * 9, '\0'); // 20 records of time 0, 8 + 1 bytes each
  }
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  app.openRecording(rec);
  ASSERT_NE(app.recording, nullptr);
  const std::string warning =
      "recording: " + damaged.string() + ": 20 of 25 records left out, from record 5 on, where the time goes back";
  ASSERT_TRUE(harness.waitForLog(warning));
  EXPECT_GE(app.recordingWarnings.load(), 1u);
  std::vector<gui::LogLine> found;
  for (const gui::LogLine& line : harness.logEntries())
    if (line.text.find(warning) != std::string::npos) found.push_back(line);
  ASSERT_EQ(found.size(), 1u) << "said once";
  EXPECT_EQ(found[0].level, LogLevel::warning);
  EXPECT_EQ(app.recording->recordCount(1), 5u);
  harness.frames(2);
  EXPECT_EQ(harness.countLogLines("records left out"), 1u);
}

TEST(RecordingView, APackedRecordingIsNamedByItsFileAndAFailureChangesNothing) {
  TempDir dir;
  const std::filesystem::path rec = writeRecording(dir / "run1.rec");
  ASSERT_TRUE(storage::packRecording(rec, dir / "run1.q7rec", [](std::uint64_t, std::uint64_t) { return true; }, true));
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  harness.frames(2);

  app.openRecording(dir / "run1.q7rec");
  ASSERT_NE(app.recording, nullptr);
  EXPECT_TRUE(app.recording->isPacked());
  ASSERT_EQ(app.recordingCatalogue.size(), 2u);
  EXPECT_EQ(app.recordingCatalogue[0].ecuEntry.name, "run1.q7rec: ECU1");
  const storage::Recording* opened = app.recording.get();

  app.displays.resize(1);
  app.displays[0].fitRequest = false;
  app.displays[0].seriesWidth = 200;
  const std::size_t linesBefore = harness.logLines().size();
  for (const std::filesystem::path& bad : {dir / "missing.rec", dir / "settings.json", dir.path()}) {
    app.openRecording(bad);
  }
  std::size_t failures = 0;
  for (const std::string& line : harness.logLines())
    if (line.find("recording: ") != std::string::npos) ++failures;
  EXPECT_EQ(failures, 3u);
  EXPECT_EQ(harness.logLines().size(), linesBefore + 3);
  EXPECT_EQ(app.recording.get(), opened);
  EXPECT_EQ(app.recordingPath, dir / "run1.q7rec");
  EXPECT_EQ(app.recordingCatalogue.size(), 2u);
  EXPECT_EQ(app.shownCatalogue.size(), 2u);
  EXPECT_FALSE(app.displays[0].fitRequest);
  EXPECT_EQ(app.displays[0].seriesWidth, 200u);
}

TEST(RecordingView, TheMenuDialogOffersRecordingsAndOpensTheChoice) {
  TempDir dir;
  const std::filesystem::path rec = writeRecording(dir / "run1.rec");
  AppHarness harness(quietOptions(dir));
  App& app = harness.app();
  app.project.recordingsDir = dir.path();
  app.requestOpenRecording();
  EXPECT_EQ(app.fileDialog.title, "Open recording");
  EXPECT_EQ(app.fileDialog.mode, FileDialog::Mode::OpenFileOrDirectory);
  EXPECT_EQ(app.fileDialog.extensions, (std::vector<std::string>{".q7rec"}));
  ASSERT_TRUE(app.fileDialog.callback);
  app.fileDialog.callback(rec);
  ASSERT_TRUE(harness.frameUntil([&] { return app.recordingPath == rec; }));
  EXPECT_EQ(app.recordingCatalogue.size(), 2u);
}

TEST(RecordingView, EmptyRecordingOpensWithoutRows) {
  storage::RecordingInfo info;
  info.groups = {group("E", {}, 1)};
  const std::vector<CatalogSource> sources = recordingCatalogSources("r.rec", info);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].ecuEntry.name, "r.rec: E");
  EXPECT_TRUE(sources[0].entries.empty());
  EXPECT_TRUE(recordingCatalogSources("r.rec", storage::RecordingInfo{}).empty());
  EXPECT_EQ(recordingName("/a/b/run7.rec/"), "run7.rec");
  EXPECT_EQ(recordingName("run7.q7rec"), "run7.q7rec");
}

} // namespace
} // namespace q7::gui
