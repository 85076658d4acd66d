// Damaged copies of a recording in the workbench: the scope draws what the
// records hold and no more, and the log pane says what was left out where,
// as q7-rec does (the reader is the same).
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/HeldFileReads.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

namespace fs = std::filesystem;
using test::FixtureGroup;

float damagedSine(double t) { return static_cast<float>(std::sin(t)); }

constexpr std::size_t kHeader = 32;
constexpr std::size_t kEntry = 12; // time and one FLOAT32

struct DamageFixture {
  q7::test::TempDir dir;
  std::unique_ptr<q7::test::AppHarness> harness;
  fs::path rec = dir / "run.rec";

  // "ECU:sine" every 1 ms over 20 s, "ECU:cosine" in a group of its own.
  DamageFixture() {
    const FixtureGroup sines{"ECU", 1'000'000, {{"sine", "V"}}, test::evenRecords(0.0, 20.0, 0.001, damagedSine)};
    const FixtureGroup cosines{"ECU", 10'000'000, {{"cosine", "V"}}, test::evenRecords(0.0, 20.0, 0.01, damagedSine)};
    test::writeFixtureRecording(rec, {sines, cosines});
  }
  // A small window: the scope's columns span many records, so that the
  // envelope takes them from the pyramid. Without awaitSeries the frames
  // draw what the scope's reads have brought, as the program's do.
  App::DisplayState& open(bool awaitSeries = true) {
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    harness = std::make_unique<q7::test::AppHarness>(options, 500, 400);
    harness->app().awaitSeries = awaitSeries;
    harness->frames(2);
    App::DisplayState& scope = harness->app().displays.front();
    scope.signals = {"ECU:sine"};
    harness->app().openRecording(rec);
    harness->frames(4);
    return scope;
  }
  std::string file(const char* name) const { return q7::test::readFile(rec / name); }
  void replace(const char* name, const std::string& bytes) const {
    fs::remove(rec / name);
    q7::test::writeFile(rec / name, bytes);
  }
  // The scope shows the recording's 20 s and the sine's -1..1, with margins.
  static void expectTheRecordsAlone(const App::DisplayState& scope) {
    ASSERT_TRUE(scope.view.axes[0].min && scope.view.axes[0].max);
    EXPECT_GE(*scope.view.axes[0].min, -0.5);
    EXPECT_LE(*scope.view.axes[0].max, 20.5);
    ASSERT_TRUE(scope.view.axes[1].min && scope.view.axes[1].max);
    EXPECT_GT(*scope.view.axes[1].min, -2.0);
    EXPECT_LT(*scope.view.axes[1].max, 2.0);
    ASSERT_EQ(scope.series.count("ECU:sine"), 1u);
    EXPECT_FALSE(scope.series.at("ECU:sine").times.empty());
  }
};

// One entry of the pyramid says 1.3e14 where the sine reaches 1: its page
// fails its block sum, it is not drawn, the records are read instead, and
// the log says so.
TEST(RecordingDamageView, APyramidEntryThatDisagreesIsNotDrawn) {
  DamageFixture f;
  std::string level = f.file("g0000_L1.pyr");
  const float spike = 1.3e14f;
  ASSERT_GT(level.size(), kHeader + 101 * 8);
  std::memcpy(&level[kHeader + 100 * 8 + 4], &spike, 4); // the maximum of entry 100
  f.replace("g0000_L1.pyr", level);
  const App::DisplayState& scope = f.open();
  DamageFixture::expectTheRecordsAlone(scope);
  EXPECT_TRUE(f.harness->waitForLog("g0000_L1.pyr: entries 0 to 507 (bytes 32 to 4095) fail their block sums"));
}

// 512 bytes repeated inside the record file fit no record: they are never
// read as records (times of about 254 days would stretch the time axis).
TEST(RecordingDamageView, AMisalignedStretchIsNeverReadAsRecords) {
  DamageFixture f;
  std::string records = f.file("g0000.rec");
  const std::size_t at = kHeader + 5000 * kEntry + 5;
  records.insert(at, records.substr(at - 512, 512));
  f.replace("g0000.rec", records);
  const App::DisplayState& scope = f.open();
  DamageFixture::expectTheRecordsAlone(scope);
  EXPECT_TRUE(f.harness->waitForLog((f.rec / "g0000.rec").string()));
}

// The background check of every record waits for a slow disk: the window
// draws every frame meanwhile, as the user pans the scope over the records
// (each frame fetches and checks what it shows). Once the check reaches a
// damaged record of the other group, the log says so and the scope draws
// again without the records of its block.
TEST(RecordingDamageView, TheWindowDrawsWhileTheCheckWaitsForTheDisk) {
  DamageFixture f;
  std::string records = f.file("g0001.rec");
  const std::int64_t back = 5;
  std::memcpy(&records[kHeader + 1000 * kEntry], &back, 8); // record 1000 of the cosines goes back in time
  f.replace("g0001.rec", records);
  q7::test::HeldFileReads disk(".rec");
  App::DisplayState& scope = f.open();
  ASSERT_FALSE(disk.timedOut()) << "the first frames waited for the check";
  ASSERT_TRUE(disk.readWaits(std::chrono::seconds(60))) << "the check reads";
  for (int frame = 0; frame < 60; ++frame) {
    scope.pendingFrom = 0.25 * frame;
    scope.pendingTo = 0.25 * frame + 2.0;
    scope.pendingRangeSet = true;
    f.harness->frame();
    ASSERT_EQ(scope.seriesFrom, 0.25 * frame) << "frame " << frame << " fetched what it shows";
  }
  EXPECT_FALSE(disk.timedOut()) << "the frames waited for the check";
  DamageFixture::expectTheRecordsAlone(scope);
  const std::int64_t fetched = scope.seriesFetchNs;
  disk.letGo();
  EXPECT_TRUE(f.harness->waitForLog((f.rec / "g0001.rec").string() +
                                    ": 342 records left out at records 680 to 1021 (bytes 8192 to 12295, between "
                                    "6.790 s and 10.220 s): their bytes fail their block sums"));
  EXPECT_TRUE(f.harness->frameUntil([&] { return scope.seriesFetchNs != fetched; })) << "drawn again";
}

// The scope's reads wait for a slow disk (here the first read of the
// pyramid level it draws from) on a thread of their own: the window draws
// every frame meanwhile, the old picture stays, the exit a signal asks for
// goes ahead, and the picture comes once the disk answers.
TEST(RecordingDamageView, TheWindowDrawsWhileTheScopeWaitsForTheDisk) {
  DamageFixture f;
  q7::test::HeldFileReads disk("g0000_L1.pyr", std::chrono::seconds(60), q7::test::HeldFileReads::Call::open);
  App::DisplayState& scope = f.open(false);
  App& app = f.harness->app();
  ASSERT_TRUE(disk.readWaits(std::chrono::seconds(60))) << "the scope reads the level";
  const std::int32_t drawn = app.frameCount;
  f.harness->frames(30);
  EXPECT_EQ(app.frameCount, drawn + 30);
  EXPECT_TRUE(scope.series.empty()) << "nothing read yet";
  EXPECT_GT(scope.seriesWidth, 0u) << "asked for";
  EXPECT_FALSE(disk.timedOut()) << "the frames waited for the scope's reads";

  disk.letGo();
  ASSERT_TRUE(f.harness->frameUntil([&] { return scope.series.count("ECU:sine") != 0 && !app.seriesFetcher.busy(); }));
  DamageFixture::expectTheRecordsAlone(scope);
}

// While the scope's reads wait for the disk, the exit that SIGTERM asks for
// is taken by the next frames.
TEST(RecordingDamageView, TheExitGoesAheadWhileTheScopeWaitsForTheDisk) {
  DamageFixture f;
  q7::test::HeldFileReads disk("g0000_L1.pyr", std::chrono::seconds(60), q7::test::HeldFileReads::Call::open);
  f.open(false);
  App& app = f.harness->app();
  ASSERT_TRUE(disk.readWaits(std::chrono::seconds(60)));
  app.exitWhenStopped();
  EXPECT_TRUE(f.harness->frameUntil([&] { return app.exitRequested; }));
  EXPECT_FALSE(disk.timedOut());
  disk.letGo();
  // The scope's reads go on after the held one, through the disk's hook:
  // they end here, before the hook does.
  app.seriesFetcher.stop();
}

// One record file missing: the other group is drawn, and the log names the
// missing file.
TEST(RecordingDamageView, AMissingRecordFileLeavesTheOtherGroupsShown) {
  DamageFixture f;
  fs::remove(f.rec / "g0001.rec");
  App::DisplayState& scope = f.open();
  DamageFixture::expectTheRecordsAlone(scope);
  EXPECT_TRUE(f.harness->waitForLog("missing record file " + (f.rec / "g0001.rec").string()));
  EXPECT_GE(f.harness->app().recordingWarnings.load(), 1u);
}

} // namespace
} // namespace q7::gui
