// The status line in the width the menu bar leaves it: shortened piece by
// piece, never cut at the window's edge.
#include "workbench/shell/StatusLine.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "storage/RecordingWriter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

// Ten pixels a character, and ten between pieces.
float tenEach(const std::string& text) { return 10.0f * static_cast<float>(text.size()); }

TEST(StatusLine, PiecesOfLeastKeepAreShortenedFirstUntilAllFit) {
  const std::vector<StatusPiece> pieces = {{{"| 12 records, lost ODTs 3", "| 12 records"}, 2},
                                           {{"| live: SIM (UDP), BUS (CAN)", "| live: run.rec", "| live"}, 0},
                                           {{"damaged: 2 warnings", "damaged"}, 1}};
  const struct {
    float width;
    std::vector<std::size_t> chosen;
  } cases[] = {
      {1000, {0, 0, 0}}, // everything fits
      {700, {0, 1, 0}},  // the source first
      {600, {0, 2, 0}},
      {500, {0, 2, 1}},  // then the warning
      {400, {1, 2, 1}},  // the counts last
      {100, {1, 2, 1}},  // as short as it gets
  };
  for (const auto& c : cases) EXPECT_EQ(fitStatusPieces(pieces, c.width, 10, tenEach), c.chosen) << c.width;
  // A piece that may go goes; one without forms is nothing.
  EXPECT_EQ(fitStatusPieces({{{"| run.rec", ""}, 0}, {}}, 50, 10, tenEach), (std::vector<std::size_t>{1, 0}));
  // But only when nothing can be shortened instead: a long name gives way
  // before the counts go.
  const std::vector<StatusPiece> named = {{statusNameForms("ENGINE_ECU"), kStatusNameKeep},
                                          {{"| 12 records, lost ODTs 3", "| 12 records", ""}, 4}};
  EXPECT_EQ(fitStatusPieces(named, 200, 10, tenEach), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(fitStatusPieces(named, 100, 10, tenEach), (std::vector<std::size_t>{1, 2}));
  // Names left out go from the end.
  const std::vector<StatusPiece> names = {{statusNameForms("SIM"), kStatusNameKeep},
                                          {statusNameForms("BUS"), kStatusNameKeep}};
  EXPECT_EQ(fitStatusPieces(names, 50, 10, tenEach), (std::vector<std::size_t>{0, 1}));
}

TEST(StatusLine, ALongNameIsShortenedToItsFirstLetters) {
  EXPECT_EQ(statusNameForms("ENGINE_ECU"), (std::vector<std::string>{"ENGINE_ECU", "ENGI..", ""}));
  EXPECT_EQ(statusNameForms("GEARBX"), (std::vector<std::string>{"GEARBX", ""})) << "no shorter so";
  EXPECT_EQ(statusNameForms("MOT\xc3\xb6R_ECU"), (std::vector<std::string>{"MOT\xc3\xb6R_ECU", "MOT..", ""}))
      << "never inside a character";
}

TEST(StatusLine, TheShortCountsKeepTheRecordsAndWhatIsNotZero) {
  EXPECT_EQ(nonZeroCounts("| 120 records, lost ODTs 0, missed cycles 3, reconnects 1 (2.00 s without data), CAN "
                          "dropped 0, recording dropped 0"),
            "| 120 records, missed cycles 3, reconnects 1 (2.00 s without data)");
  EXPECT_EQ(nonZeroCounts("| 0 records, overloads 0"), "| 0 records");
  EXPECT_EQ(nonZeroCounts(""), "");
}

// Four sources, their counts and a recording with a long description, in a
// window narrower than all of it: the menu bar ends within the window, and
// in a wide one the same status line is shown whole.
TEST(StatusLine, TheMenuBarNeverRunsPastTheWindow) {
  test::TempDir dir;
  storage::RecordingInfo info;
  info.source = "SIM (XCP on UDP/IP 127.0.0.1:5555, sim.a2l); ENGINE_ECU (XCP on UDP/IP 192.168.10.20:5555, "
                "engine_ecu.a2l); CONSOLE (XCP on serial /dev/ttyUSB0, 115200 baud, console.a2l); BUS (DBC on "
                "PCAN_USBBUS1, patterns.dbc)";
  storage::GroupInfo group;
  group.name = "g";
  group.recordSize = 1;
  info.groups = {group};
  auto writer = storage::RecordingWriter::create(dir / "run.rec", info, {});
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE(writer.value()->close());

  std::vector<float> ends;
  for (const float width : {640.0f, 1000.0f, 1600.0f, 4000.0f}) {
    test::AppHarness harness(test::testOptions(dir), width, 950);
    App& app = harness.app();
    app.openRecording(dir / "run.rec");
    ASSERT_TRUE(app.recording);
    harness.frameUntil([&] { return app.workerIdle(); });
    app.liveCatalogue.clear();
    for (const char* name : {"SIM", "ENGINE_ECU", "CONSOLE", "BUS"}) {
      CatalogSource source;
      source.ecuEntry.name = name;
      app.liveCatalogue.push_back(source);
    }
    {
      std::lock_guard lock(app.shared.mutex);
      app.shared.ecuStatistics["SIM"].daq.records = 123456789;
      app.shared.ecuStatistics["ENGINE_ECU"].daq.missedCycles = 12;
    }
    harness.frames(3);
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    const float end = bar->DC.MenuBarOffset.x - ImGui::GetStyle().ItemSpacing.x;
    EXPECT_LE(end, width) << width;
    ends.push_back(end);
    // Every tooltip of the line lies within the window, wherever it is hovered.
    if (width > 2000) continue;
    const float y = bar->Pos.y + bar->Size.y / 2;
    for (float x = 4; x < width; x += 12) {
      harness.imgui().setMouse(x, y);
      harness.frames(2);
      const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
      if (tip == nullptr || !tip->Active) continue;
      EXPECT_GE(tip->Pos.x, 0.0f) << width << " at " << x;
      EXPECT_LE(tip->Pos.x + tip->Size.x, width) << width << " at " << x;
    }
  }
  EXPECT_GT(ends.back(), 2000.0f) << "the whole line fits only the wide window";
}

} // namespace
} // namespace q7::gui
