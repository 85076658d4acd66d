// The signal browser's rows, selection and DAQ event choices on hand-made
// catalogues, with the App in a headless ImGui context.
#include <gtest/gtest.h>

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "session/QualifiedName.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

using q7::test::AppHarness;
using q7::test::TempDir;

struct EntrySpec {
  std::string name;
  std::string displayName = {};
  bool parameter = false;
  std::string message = {};
  std::string unit = {};
};

CatalogSource makeSource(const std::string& name, const std::vector<EntrySpec>& specs, bool isBus = false) {
  CatalogSource source;
  source.ecuEntry.name = name;
  source.isBus = isBus;
  for (const EntrySpec& spec : specs) {
    CatalogEntry entry;
    entry.qualifiedName = session::qualifiedName(name, spec.name);
    entry.name = spec.name;
    entry.displayName = spec.displayName;
    entry.isParameter = spec.parameter;
    entry.message = spec.message;
    entry.unit = spec.unit;
    source.entries.push_back(entry);
  }
  return source;
}

// An ECU with measurements and parameters, and a bus with two messages; the
// entries in catalogue order (by name).
std::vector<CatalogSource> twoSources() {
  return {makeSource("ECU", {{"alpha", "Z_ALPHA"},
                             {"beta", ""},
                             {"gain", "A_GAIN", true, "", "V"},
                             {"gamma", "Z_ALPHA"},
                             {"offset", "", true}}),
          makeSource("BUS",
                     {{"Engine.Rpm", "", false, "Engine", "rpm"},
                      {"Engine.Temp", "", false, "Engine", "degC"},
                      {"Gear.Pos", "", false, "Gear"}},
                     true)};
}

class SignalBrowser : public ::testing::Test {
protected:
  SignalBrowser() : harness(options()), app(harness.app()) {
    // The worker's first, empty catalogue is taken over before the test's own.
    harness.frameUntil([&] { return app.workerIdle() && app.catalogueRevisionSeen > 0; });
    harness.frames(2);
    setCatalogue(twoSources());
  }

  AppOptions options() {
    AppOptions result;
    result.settingsFile = dir / "settings.json";
    return result;
  }

  void setCatalogue(std::vector<CatalogSource> sources) {
    app.liveCatalogue = std::move(sources);
    app.mergeRecordingCatalog();
  }

  // One line per row: "SOURCE (n)", "[MESSAGE n]" or the entry's shown label.
  std::vector<std::string> rowTexts() {
    app.rebuildBrowserRows();
    std::vector<std::string> texts;
    for (const App::BrowserRow& row : app.browserRows) {
      const CatalogSource& source = app.shownCatalogue[row.source];
      if (row.entry >= 0) {
        const CatalogEntry& entry = source.entries[static_cast<std::size_t>(row.entry)];
        texts.push_back(app.project.nameDisplay && !entry.displayName.empty() ? entry.displayName : entry.name);
      } else if (row.message.empty()) {
        texts.push_back(source.ecuEntry.name + " (" + std::to_string(app.matchCounts[row.source]) + ")");
      } else {
        texts.push_back("[" + row.message + " " + std::to_string(row.count) + "]");
      }
    }
    return texts;
  }

  TempDir dir;
  AppHarness harness;
  App& app;
};

TEST_F(SignalBrowser, RowsFollowTheFiltersFoldsAndSearch) {
  struct Case {
    const char* what;
    std::string search;
    std::string ecuFilter;
    bool measurements = true;
    bool parameters = true;
    std::set<std::string> collapsed;
    std::set<std::string> expanded;
    bool displayNames = false;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"all, messages folded", "", "", true, true, {}, {},
       false, {"ECU (5)", "alpha", "beta", "gain", "gamma", "offset", "BUS (3)", "[Engine 2]", "[Gear 1]"}},
      {"one message unfolded", "", "", true, true, {}, {"BUS/Engine"},
       false, {"ECU (5)", "alpha", "beta", "gain", "gamma", "offset", "BUS (3)", "[Engine 2]", "Engine.Rpm",
               "Engine.Temp", "[Gear 1]"}},
      {"a folded source counts its hits", "", "", true, true, {"ECU"}, {},
       false, {"ECU (5)", "BUS (3)", "[Engine 2]", "[Gear 1]"}},
      {"parameters only", "", "", false, true, {}, {}, false, {"ECU (2)", "gain", "offset", "BUS (0)"}},
      {"no kind at all keeps the source rows", "", "", false, false, {}, {}, false, {"ECU (0)", "BUS (0)"}},
      {"a search opens the groups with hits and hides a source without", "temp", "", true, true, {}, {},
       false, {"BUS (1)", "[Engine 1]", "Engine.Temp"}},
      {"every term must match, units too", "engine rpm", "", true, true, {}, {},
       false, {"BUS (1)", "[Engine 1]", "Engine.Rpm"}},
      {"wildcards", "g?m*", "", true, true, {}, {}, false, {"ECU (1)", "gamma"}},
      {"the filter on one source with no hit leaves no rows", "temp", "ECU", true, true, {}, {}, false, {}},
      {"the filter lists one source", "", "BUS", true, true, {}, {"BUS/Gear"},
       false, {"BUS (3)", "[Engine 2]", "[Gear 1]", "Gear.Pos"}},
      {"blanks list all and keep the groups as they were", "  ", "", true, true, {}, {"BUS/Gear"},
       false, {"ECU (5)", "alpha", "beta", "gain", "gamma", "offset", "BUS (3)", "[Engine 2]", "[Gear 1]", "Gear.Pos"}},
      {"display names sort, names stand in, equal labels keep their order", "", "", true, true, {}, {},
       true, {"ECU (5)", "A_GAIN", "Z_ALPHA", "Z_ALPHA", "beta", "offset", "BUS (3)", "[Engine 2]", "[Gear 1]"}},
  };
  for (const Case& c : cases) {
    app.searchText = c.search;
    app.ecuFilter = c.ecuFilter;
    app.showMeasurements = c.measurements;
    app.showParameters = c.parameters;
    app.collapsedSources = c.collapsed;
    app.expandedMessages = c.expanded;
    app.project.nameDisplay = c.displayNames;
    EXPECT_EQ(rowTexts(), c.rows) << c.what;
    EXPECT_FALSE(app.browserDirty);
  }
  // Equal display identifiers stay in catalogue order: alpha before gamma.
  app.project.nameDisplay = true;
  app.rebuildBrowserRows();
  EXPECT_EQ(app.browserRows[2].entry, 0);
  EXPECT_EQ(app.browserRows[3].entry, 3);
}

TEST_F(SignalBrowser, ASingleSourceKeepsItsRowOnASearchWithoutHits) {
  setCatalogue({twoSources()[0]});
  app.searchText = "zzz";
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"ECU (0)"});
}

TEST_F(SignalBrowser, SignalsOfOneMessageApartFromEachOtherStartASecondGroup) {
  // The catalogue's sort keeps a message's signals together; a catalogue
  // that does not still lists every signal once.
  setCatalogue({makeSource("BUS", {{"A.x", "", false, "A"}, {"B.y", "", false, "B"}, {"A.z", "", false, "A"}}, true)});
  app.expandedMessages = {"BUS/A"};
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"BUS (3)", "[A 1]", "A.x", "[B 1]", "[A 1]", "A.z"}));
}

TEST_F(SignalBrowser, RowsAreRebuiltOnlyWhenMarkedStale) {
  harness.frames(2);
  ASSERT_FALSE(app.browserDirty);
  ASSERT_EQ(app.browserRows.size(), 9u);
  // A row changed behind the browser's back survives frames: nothing is recomputed.
  app.browserRows[1].count = 77;
  harness.frames(3);
  EXPECT_EQ(app.browserRows[1].count, 77u);
  // A change of the shown catalogue marks the rows; the next frame rebuilds them.
  app.recordingCatalogue = {makeSource("run1.rec: ECU", {{"recorded"}})};
  app.mergeRecordingCatalog();
  EXPECT_TRUE(app.browserDirty);
  harness.frame();
  EXPECT_FALSE(app.browserDirty);
  EXPECT_EQ(app.browserRows.size(), 11u);
  EXPECT_EQ(app.browserRows[1].count, 0u);
  // A stale source filter is cleared once that source is gone.
  app.ecuFilter = "BUS";
  app.browserDirty = true;
  harness.frame();
  EXPECT_EQ(app.browserRows.size(), 3u);
  app.recordingCatalogue.clear();
  setCatalogue({twoSources()[0]});
  harness.frame();
  EXPECT_TRUE(app.ecuFilter.empty());
  harness.frame();
  EXPECT_EQ(app.browserRows.size(), 6u);
}

TEST_F(SignalBrowser, ClicksSelectByThePlainCtrlAndShiftRules) {
  // Rows: 0 ECU, 1 alpha, 2 beta, 3 gain, 4 gamma, 5 offset, 6 BUS, 7 [Engine], 8 Engine.Rpm, 9 Engine.Temp, 10 [Gear]
  app.expandedMessages = {"BUS/Engine"};
  app.rebuildBrowserRows();
  struct Click {
    std::int32_t row;
    bool ctrl;
    bool shift;
    std::set<std::string> selected;
    std::int32_t anchor;
  };
  struct Case {
    const char* what;
    std::vector<Click> clicks;
  };
  const std::vector<Case> cases = {
      {"a plain click selects only it", {{2, false, false, {"ECU:beta"}, 2}, {4, false, false, {"ECU:gamma"}, 4}}},
      {"ctrl adds and takes away",
       {{1, false, false, {"ECU:alpha"}, 1},
        {3, true, false, {"ECU:alpha", "ECU:gain"}, 3},
        {1, true, false, {"ECU:gain"}, 1}}},
      {"shift spans entry rows only, the anchor stays",
       {{4, false, false, {"ECU:gamma"}, 4},
        {8, false, true, {"ECU:gamma", "ECU:offset", "BUS:Engine.Rpm"}, 4},
        {2, false, true, {"ECU:beta", "ECU:gain", "ECU:gamma"}, 4}}},
      {"ctrl+shift adds the span",
       {{1, false, false, {"ECU:alpha"}, 1},
        {9, true, false, {"ECU:alpha", "BUS:Engine.Temp"}, 9},
        {8, true, true, {"ECU:alpha", "BUS:Engine.Rpm", "BUS:Engine.Temp"}, 9}}},
      {"shift without an anchor is a plain click", {{3, false, true, {"ECU:gain"}, 3}}},
      {"ctrl+shift without an anchor is a ctrl click", {{3, true, true, {"ECU:gain"}, 3}}},
  };
  for (const Case& c : cases) {
    app.selectedSignals.clear();
    app.browserAnchor = -1;
    for (const Click& click : c.clicks) {
      app.clickBrowserEntry(click.row, click.ctrl, click.shift);
      EXPECT_EQ(app.selectedSignals, click.selected) << c.what << " row " << click.row;
      EXPECT_EQ(app.browserAnchor, click.anchor) << c.what << " row " << click.row;
    }
  }
}

TEST_F(SignalBrowser, ASelectionIsCollectedInCatalogueOrderWithoutMissingNames) {
  app.selectedSignals = {"BUS:Gear.Pos", "ECU:gamma", "ECU:alpha", "NONE:x"};
  app.searchText = "gamma"; // hidden rows still count
  app.rebuildBrowserRows();
  std::vector<std::string> names;
  for (const auto& [s, i] : app.selectedCataloguePositions()) names.push_back(app.shownCatalogue[s].entries[i].qualifiedName);
  EXPECT_EQ(names, (std::vector<std::string>{"ECU:alpha", "ECU:gamma", "BUS:Gear.Pos"}));
}

TEST_F(SignalBrowser, DaqEventChoicesMarkTheChannelOfEverySignal) {
  app.liveCatalogue[0].entries[0].event = 2; // alpha
  app.liveCatalogue[0].entries[1].event = 5; // beta
  app.liveCatalogue[0].ecuEntry.config.daq.defaultEvent = 4;
  app.mergeRecordingCatalog();
  const std::vector<std::string> measured{"ECU:alpha", "ECU:beta"};
  for (std::uint16_t channel = 0; channel < 8; ++channel) EXPECT_FALSE(app.allOnEvent(measured, channel)) << channel;
  EXPECT_TRUE(app.allOnEvent({"ECU:gamma"}, 4)); // the configuration's default

  app.setEventChoice(measured, 3);
  EXPECT_TRUE(app.allOnEvent(measured, 3));
  EXPECT_EQ(app.project.events, (std::map<std::string, std::uint16_t>{{"ECU:alpha", 3}, {"ECU:beta", 3}}));
  app.setEventChoice(measured, std::nullopt);
  EXPECT_TRUE(app.project.events.empty());
  EXPECT_TRUE(app.allOnEvent({"ECU:alpha"}, 2));

  auto restartLines = [&] {
    std::size_t count = 0;
    for (const std::string& line : harness.logLines())
      count += line.find("DAQ event changed - restart the measurement to apply it") != std::string::npos;
    return count;
  };
  EXPECT_EQ(restartLines(), 0u);
  app.liveRecording = true;
  app.setEventChoice(measured, 1);
  app.setEventChoice(measured, std::nullopt); // the default writes no line
  app.liveRecording = false;
  EXPECT_EQ(restartLines(), 1u);
}

// The browser driven with the mouse: each row found by clicking down the
// panel until the row's signal is the selection.
class SignalBrowserMouse : public SignalBrowser {
protected:
  void click(float x, float y, int button = 0) {
    harness.imgui().setMouse(x, y);
    harness.imgui().setMouseDown(button, true);
    harness.frame();
    harness.imgui().setMouseDown(button, false);
    harness.frame();
  }

  // Steps of 8 pixels: two clicks that far apart are no double click.
  ImVec2 rowOf(const std::string& name) {
    const ImGuiWindow* window = ImGui::FindWindowByName("Signals");
    if (window == nullptr) return {-1, -1};
    const float x = window->Pos.x + 60;
    for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 8) {
      click(x, y);
      if (app.selectedSignals == std::set<std::string>{name}) {
        harness.frames(30); // past the double-click time
        return {x, y};
      }
      app.collapsedSources.clear(); // a click on a source row folds it
      app.browserDirty = true;
    }
    return {-1, -1};
  }

  std::string payload(const char* type) {
    const ImGuiPayload* dragged = ImGui::GetDragDropPayload();
    if (dragged == nullptr || !dragged->IsDataType(type)) return "(none)";
    return std::string(static_cast<const char*>(dragged->Data), static_cast<std::size_t>(dragged->DataSize));
  }

  // Clicks down the open popup until `done` holds or the popup is passed.
  void clickDownPopup(const std::function<bool()>& done) {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    ASSERT_EQ(context.OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = context.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    const ImVec2 pos = menu->Pos;
    const ImVec2 size = menu->Size;
    for (float y = pos.y + 4; y < pos.y + size.y && !done(); y += 4) {
      harness.imgui().setMouse(pos.x + 20, y);
      harness.frame();
      click(pos.x + 20, y);
    }
  }

  bool logHas(const std::string& text) {
    for (const std::string& line : harness.logLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  void dragFrom(ImVec2 at) {
    harness.frames(30); // no double click with the click before
    harness.imgui().setMouse(at.x, at.y);
    harness.imgui().setMouseDown(0, true);
    harness.frame();
    for (int step = 1; step <= 4; ++step) {
      harness.imgui().setMouse(at.x + 10.0f * static_cast<float>(step), at.y);
      harness.frame();
    }
  }

  void drop() {
    harness.imgui().setMouseDown(0, false);
    harness.frames(2);
  }
};

TEST_F(SignalBrowserMouse, ADoubleClickOpensAValuesDisplayForAParameterAndAScopeForAMeasurement) {
  harness.frames(2);
  const ImVec2 gain = rowOf("ECU:gain");
  const ImVec2 rpm = rowOf("BUS:Engine.Rpm");
  ASSERT_GE(gain.y, 0);
  EXPECT_LT(rpm.y, 0); // folded away in its message group
  const ImVec2 beta = rowOf("ECU:beta");
  ASSERT_GE(beta.y, 0);
  const std::size_t before = app.displays.size();
  click(gain.x, gain.y);
  click(gain.x, gain.y);
  ASSERT_EQ(app.displays.size(), before + 1);
  EXPECT_EQ(app.displays.back().kind, DisplayKind::Numeric);
  EXPECT_EQ(app.displays.back().signals, std::vector<std::string>{"ECU:gain"});
  harness.frames(30);
  click(beta.x, beta.y);
  click(beta.x, beta.y);
  ASSERT_EQ(app.displays.size(), before + 2);
  EXPECT_EQ(app.displays.back().kind, DisplayKind::Scope);
  EXPECT_EQ(app.displays.back().signals, std::vector<std::string>{"ECU:beta"});
}

TEST_F(SignalBrowserMouse, ADragCarriesTheSelectionInCatalogueOrderOrTheOneUnselectedRow) {
  harness.frames(2);
  const ImVec2 gamma = rowOf("ECU:gamma");
  const ImVec2 offset = rowOf("ECU:offset");
  const ImVec2 alpha = rowOf("ECU:alpha");
  ASSERT_GE(gamma.y, 0);
  ASSERT_GE(alpha.y, 0);
  ASSERT_GE(offset.y, 0);
  // alpha is selected; Ctrl adds gamma.
  harness.imgui().setModifiers(true, false, false);
  click(gamma.x, gamma.y);
  harness.imgui().setModifiers(false, false, false);
  ASSERT_EQ(app.selectedSignals, (std::set<std::string>{"ECU:alpha", "ECU:gamma"}));
  dragFrom(gamma);
  EXPECT_EQ(payload("Q7_SIGNALS"), "ECU:alpha\nECU:gamma\n");
  drop();
  dragFrom(offset);
  EXPECT_EQ(payload("Q7_SIGNAL"), std::string("ECU:offset", sizeof "ECU:offset"));
  drop();
  EXPECT_EQ(app.selectedSignals, (std::set<std::string>{"ECU:alpha", "ECU:gamma"}));
}

TEST_F(SignalBrowserMouse, ARightClickOnAnUnselectedEntrySelectsItAndOpensItsMenu) {
  harness.frames(2);
  const ImVec2 beta = rowOf("ECU:beta");
  const ImVec2 alpha = rowOf("ECU:alpha");
  ASSERT_GE(beta.y, 0);
  click(alpha.x, alpha.y, 1);
  harness.frame();
  EXPECT_EQ(app.selectedSignals, std::set<std::string>{"ECU:alpha"});
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
}

TEST_F(SignalBrowserMouse, NewScopeOfTheEntryMenuTakesTheWholeSelection) {
  harness.frames(2);
  const ImVec2 offset = rowOf("ECU:offset");
  const ImVec2 gamma = rowOf("ECU:gamma");
  const ImVec2 alpha = rowOf("ECU:alpha");
  ASSERT_GE(offset.y, 0);
  harness.imgui().setModifiers(true, false, false);
  click(offset.x, offset.y);
  harness.frames(30);
  click(gamma.x, gamma.y);
  harness.imgui().setModifiers(false, false, false);
  harness.frames(30);
  // A right click on a selected entry keeps the selection.
  click(alpha.x, gamma.y, 1);
  harness.frame();
  EXPECT_EQ(app.selectedSignals, (std::set<std::string>{"ECU:alpha", "ECU:gamma", "ECU:offset"}));
  ImGuiContext& context = *ImGui::GetCurrentContext();
  // The first item under the disabled line is "New scope".
  const std::size_t before = app.displays.size();
  clickDownPopup([&] { return app.displays.size() != before; });
  ASSERT_EQ(app.displays.size(), before + 1);
  EXPECT_EQ(app.displays.back().kind, DisplayKind::Scope);
  EXPECT_EQ(app.displays.back().signals, (std::vector<std::string>{"ECU:alpha", "ECU:gamma", "ECU:offset"}));
  EXPECT_EQ(context.OpenPopupStack.Size, 0);
}

TEST_F(SignalBrowserMouse, TheSourceMenuOffersWhatTheStateAllows) {
  harness.frames(2);
  // Upwards from the first entry, the first row that opens a menu on a
  // right click is the ECU's.
  const ImVec2 alpha = rowOf("ECU:alpha");
  ASSERT_GE(alpha.y, 0);
  app.selectedSignals.clear();
  ImVec2 ecu{alpha.x, -1};
  for (float y = alpha.y - 10; y > alpha.y - 40 && ecu.y < 0; y -= 3) {
    click(ecu.x, y, 1);
    harness.frame();
    if (ImGui::GetCurrentContext()->OpenPopupStack.Size == 1) ecu.y = y;
  }
  ASSERT_GE(ecu.y, 0);
  EXPECT_TRUE(app.selectedSignals.empty()); // the source's menu, not an entry's
  // The states are the test's own: no poll of the worker's empty workspace
  // (due every half second of the host's clock) may replace them.
  auto setState = [&](session::SessionState state, bool measuring) {
    app.worker.waitIdle();
    app.pollPending.store(true);
    std::lock_guard lock(app.shared.mutex);
    app.shared.ecuStates["ECU"] = state;
    app.shared.measuring = measuring;
  };

  // Disconnected: the first item that takes a click is "Connect", posted to
  // the worker, whose empty workspace answers.
  clickDownPopup([&] { return ImGui::GetCurrentContext()->OpenPopupStack.Size == 0; });
  EXPECT_TRUE(harness.waitForLog("no ECU or bus configured"));
  EXPECT_FALSE(app.deviceSetChanged);

  // Connected while measuring: nothing in the menu takes a click.
  setState(session::SessionState::connected, true);
  harness.frames(30);
  click(ecu.x, ecu.y, 1);
  harness.frame();
  clickDownPopup([] { return false; });
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
  EXPECT_FALSE(app.deviceSetChanged);
  EXPECT_FALSE(app.ecuForm.open);

  // With a console log "Console" is offered, and it opens the ECU's console.
  // A click on the empty part of the table closes the menu.
  const ImGuiWindow* panel = ImGui::FindWindowByName("Signals");
  ASSERT_NE(panel, nullptr);
  click(ecu.x, panel->Pos.y + panel->Size.y - 20);
  ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  app.liveCatalogue[0].console = std::make_shared<session::ConsoleLog>(100);
  app.mergeRecordingCatalog();
  harness.frames(30);
  click(ecu.x, ecu.y, 1);
  harness.frame();
  const std::size_t before = app.displays.size();
  clickDownPopup([&] { return app.displays.size() != before; });
  ASSERT_EQ(app.displays.size(), before + 1);
  EXPECT_EQ(app.displays.back().kind, DisplayKind::Console);
  setState(session::SessionState::connected, false);
  harness.frames(2);
}

TEST_F(SignalBrowserMouse, AMessageRowCountsTheHitsAndDragsAllItsSignals) {
  app.searchText = "rpm";
  app.browserDirty = true;
  harness.frames(2);
  ASSERT_EQ(app.browserRows.size(), 3u); // BUS, [Engine 1], Engine.Rpm
  EXPECT_EQ(app.browserRows[1].count, 1u);
  const ImVec2 rpm = rowOf("BUS:Engine.Rpm");
  ASSERT_GE(rpm.y, 0);
  // Upwards from the signal, the first row whose drag carries signals is its message.
  std::string dragged;
  for (float y = rpm.y - 10; y > rpm.y - 40 && dragged.empty(); y -= 3) {
    dragFrom({rpm.x, y});
    if (payload("Q7_SIGNALS") != "(none)") dragged = payload("Q7_SIGNALS");
    drop();
  }
  EXPECT_EQ(dragged, "BUS:Engine.Rpm\nBUS:Engine.Temp\n");
}

TEST_F(SignalBrowserMouse, SignalsDraggedOntoAValuesDisplayJoinItInCatalogueOrder) {
  app.newDisplay(DisplayKind::Numeric, "");
  harness.frames(5);
  const ImGuiWindow* values = ImGui::FindWindowByName(displayWindowName(app.displays.back()).c_str());
  ASSERT_NE(values, nullptr);
  const ImVec2 target{values->Pos.x + values->Size.x / 2, values->Pos.y + values->Size.y - 30};
  auto dragTo = [&](ImVec2 from) {
    dragFrom(from);
    harness.imgui().setMouse(target.x, target.y);
    harness.frames(2);
    drop();
  };
  const ImVec2 gamma = rowOf("ECU:gamma");
  const ImVec2 offset = rowOf("ECU:offset");
  ASSERT_GE(rowOf("ECU:alpha").y, 0);
  ASSERT_GE(gamma.y, 0);
  harness.imgui().setModifiers(true, false, false);
  click(gamma.x, gamma.y);
  harness.imgui().setModifiers(false, false, false);
  dragTo(gamma);
  EXPECT_EQ(app.displays.back().signals, (std::vector<std::string>{"ECU:alpha", "ECU:gamma"}));
  // An unselected row goes alone, and a name the display holds is not added again.
  dragTo(offset);
  dragTo(offset);
  EXPECT_EQ(app.displays.back().signals, (std::vector<std::string>{"ECU:alpha", "ECU:gamma", "ECU:offset"}));
}

} // namespace
} // namespace q7::gui
