// The values display: selection rules, removal, dragged rows, the value of a
// row by its precedence, editing and the row menu, drawn in a headless context.
#include <functional>

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "a2l/Conversion.h"
#include "platform/SteadyClock.h"
#include "session/QualifiedName.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/SignalDrop.h"
#include "workbench/displays/ValueRows.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"
#include "workbench/ui/ColorMenu.h"

namespace q7::gui {
namespace {

using Names = std::vector<std::string>;
using Selection = std::set<std::string>;

// The display is a plain value outside App::displays, so the test owns it and hands it to the row
// functions or the drawing code itself.
App::DisplayState rows(Names signals) {
  App::DisplayState display;
  display.kind = DisplayKind::Numeric;
  display.signals = std::move(signals);
  return display;
}

TEST(ValueRows, ClickShiftAndCtrlSelect) {
  // One click and the state expected after it. The steps of a case run on the same display, so
  // each starts from the selection and anchor the step before it left.
  struct Step {
    std::int64_t index;
    bool ctrl, shift;
    Selection selection;
    std::int64_t anchor;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the ctrl+shift case, a plain click on row 0 and a Ctrl click on row 4 leave {a, e} with
  // anchor 4. Ctrl+Shift on row 2 then spans rows 2 to 4, adds c, d and e to what is there and
  // leaves the anchor at 4. In the last case a Ctrl click that deselects a row still moves the
  // anchor to it.
  const Case cases[] = {
      {"plain clicks", {{1, false, false, {"b"}, 1}, {3, false, false, {"d"}, 3}}},
      {"shift without anchor is a plain click", {{2, false, true, {"c"}, 2}}},
      {"shift with ctrl and no anchor toggles", {{2, true, true, {"c"}, 2}, {2, true, false, {}, 2}}},
      {"shift spans from the anchor, which stays", {{1, false, false, {"b"}, 1}, {3, false, true, {"b", "c", "d"}, 1},
                                                    {0, false, true, {"a", "b"}, 1}}},
      {"ctrl+shift adds the span", {{0, false, false, {"a"}, 0}, {4, true, false, {"a", "e"}, 4},
                                     {2, true, true, {"a", "c", "d", "e"}, 4}}},
      {"ctrl toggles", {{0, true, false, {"a"}, 0}, {1, true, false, {"a", "b"}, 1}, {0, true, false, {"b"}, 0}}},
  };
  for (const Case& c : cases) {
    // Each case needs a display without an anchor, because two of them check what Shift does
    // before one is set.
    App::DisplayState d = rows({"a", "b", "c", "d", "e"});
    for (const Step& s : c.steps) {
      clickRow(d, s.index, s.ctrl, s.shift);
      EXPECT_EQ(d.selection, s.selection) << c.what;
      EXPECT_EQ(d.selectionAnchor, s.anchor) << c.what;
    }
  }
  // After rows went away, Shift adds only the rows that still lie between.
  App::DisplayState d = rows({"a", "b", "c", "d", "e"});
  // The anchor is an index and stays 4 when the list shrinks to three rows. Shift on row 1 then
  // spans 1 to 4, of which only rows 1 and 2 exist, so b and c are selected and nothing past the
  // end is read.
  clickRow(d, 4, false, false);
  d.signals = {"a", "b", "c"};
  clickRow(d, 1, false, true);
  EXPECT_EQ(d.selection, (Selection{"b", "c"}));
}

TEST(ValueRows, RemovalDraggedRowsAndColourTexts) {
  App::DisplayState d = rows({"a", "b", "c"});
  d.selection = {"c", "a"};
  EXPECT_EQ(draggedRows(d, "a"), (Names{"a", "c"})); // display order
  EXPECT_EQ(draggedRows(d, "b"), Names{"b"});         // an unselected row goes alone
  // The payload is the number passed in, then one row name per line, with no newline after the
  // last.
  EXPECT_EQ(rowsPayloadText(7, draggedRows(d, "c")), "7\na\nc");
  d.colors = {{"a", "#C0392B"}, {"b", "#27AE60"}};
  d.writable = {"a"};
  d.editTexts["a"] = "5";
  d.selectionAnchor = 2;
  removeSelectedRows(d);
  EXPECT_EQ(d.signals, Names{"b"});
  EXPECT_EQ(d.colors, (std::map<std::string, std::string>{{"b", "#27AE60"}}));
  EXPECT_TRUE(d.selection.empty());
  EXPECT_EQ(d.selectionAnchor, -1);
  // Removing a row drops its colour and its place in the selection, but the permission to write it
  // and the text typed for it stay, both stored by signal name.
  EXPECT_EQ(d.writable, Selection{"a"});
  EXPECT_EQ(d.editTexts.at("a"), "5");
  EXPECT_EQ(colourText(1, 0, 0), "#FF0000");
  // Channels are rounded to 8 bits: 0.5 * 255 = 127.5 becomes 128, which is 80 in hex, and 0.2 *
  // 255 = 51 is 33.
  EXPECT_EQ(colourText(0.5f, 0.2f, 1), "#8033FF");
}

struct ValuesFixture : test::AppFixture {
  // The display alone in a window at the origin, as its display window would hold it.
  std::function<void()> drawer(App::DisplayState& display) {
    // The function holds the fixture and the display by reference, so both must live as long as it
    // is used.
    return [this, &display] {
      // Position and size are forced in each frame because rowCentre and the click on the remove
      // button work out their screen coordinates from a window at (0, 0) that is 600 wide.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("values");
      app().drawValuesDisplay(display);
      ImGui::End();
    };
  }
  void draw(App::DisplayState& display, int frames = 1) { harness->imgui().frames(frames, drawer(display)); }
  std::size_t countLog(const std::string& text) {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const std::string& line : harness->logLines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

CatalogEntry catalogEntry(const std::string& source, const std::string& name, bool parameter, bool writable,
                 std::vector<std::string> verbal = {}) {
  CatalogEntry entry;
  entry.qualifiedName = session::qualifiedName(source, name);
  entry.name = name;
  entry.isParameter = parameter;
  entry.isWritable = writable;
  entry.description = name + " text";
  entry.verbalTexts = std::move(verbal);
  return entry;
}

void setCatalogue(App& app) {
  CatalogSource ecu;
  ecu.ecuEntry.name = "ECU";
  // The two flags are set independently: gain is a writable parameter, fixed a read-only one, rpm
  // a read-only measurement and rw a writable one. The tests rely on these differences to tell
  // which rows get an edit field.
  ecu.entries = {catalogEntry("ECU", "gain", true, true), catalogEntry("ECU", "fixed", true, false),
                 catalogEntry("ECU", "rpm", false, false), catalogEntry("ECU", "rw", false, true),
                 catalogEntry("ECU", "mode", true, true, {"OFF", "ON"})};
  CatalogSource bus;
  bus.ecuEntry.name = "BUS";
  bus.isBus = true;
  bus.entries = {catalogEntry("BUS", "Msg.Sig", false, false)};
  app.liveCatalogue = {ecu, bus};
  // The recording's entries are emptied before the merge, so a recording opened earlier in a test
  // does not add its own signals to the two sources above.
  app.recordingCatalogue.clear();
  app.mergeRecordingCatalog();
}

float rampValue(double t) { return static_cast<float>(t * 10); }

TEST(ValuesDisplay, RowValuesComeFromTheCursorTheDaqRecordPollingOrTheLastSample) {
  ValuesFixture f;
  App& app = f.app();
  // The ECU group has a cycle of 100'000'000 ns, which matches its samples 0.1 s apart. The bus
  // group has cycle 0 and two samples at uneven times, so no age limit can be derived from a cycle
  // for it.
  test::FixtureGroup ecu{"ECU", 100'000'000, {{"rpm", "1/min"}}, test::evenRecords(0.0, 0.9, 0.1, rampValue)};
  test::FixtureGroup bus{"BUS", 0, {{"Msg.Sig", "km/h"}}, {{0.2, {40}}, {0.6, {60}}}};
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {ecu, bus}));
  setCatalogue(app);
  a2l::ConversionSpec linear;
  linear.type = a2l::ConversionType::LINEAR;
  // The factor is 0.5 and the offset 0. The record below carries E8 03, low byte first, which is
  // 0x03E8 = 1000, and 1000 * 0.5 gives the "500 rpm" expected while measuring.
  linear.linear = {0.5, 0};
  linear.unit = "rpm";
  App::MeasuredSignal measured;
  measured.name = "ECU:rpm";
  measured.daqList = 3;
  measured.spec.dataType = a2l::DataType::UWORD;
  measured.spec.conversion = a2l::Conversion::create(linear).value();
  // The copy has the same type and conversion but list 4, for which no record arrives. It stands
  // for a signal that is measured but has no value yet.
  App::MeasuredSignal late = measured;
  late.name = "ECU:gain";
  late.daqList = 4;
  app.measuredSignals = {measured, late};
  xcp::DaqRecord record;
  record.daqList = 3;
  const std::uint8_t bytes[] = {0xE8, 0x03};
  record.data = bytes;
  app.latestValues.onRecord(record);
  const App::PolledTexts texts{
      {{"ECU:rpm", "7 polled"}, {"ECU:gain", "2"}, {"ECU:fixed", "3"}, {"BUS:Msg.Sig", "1"}, {"GONE:x", "4"}}, {}, {}, {}};
  App::DisplayState scope;
  scope.kind = DisplayKind::Scope;
  scope.cursor = true;
  // The cursor lies between the samples at 0.4 and 0.5, and the earlier one counts: 0.4 * 10 gives
  // 4. For the bus signal the sample at 0.2 still holds, since the next comes at 0.6. ECU:fixed is
  // not in the recording and falls back to its polled text.
  scope.cursorTime = 0.45;
  app.displays = {scope};

  struct Case {
    const char* name;
    const char* text;
  };
  auto check = [&](std::initializer_list<Case> cases, const char* when) {
    for (const Case& c : cases) EXPECT_EQ(app.valueRowText(c.name, texts).text, c.text) << when << ": " << c.name;
  };
  check({{"ECU:rpm", "4 1/min"}, {"BUS:Msg.Sig", "40 km/h"}, {"ECU:fixed", "3"}}, "at the cursor");
  app.displays[0].cursorTime = 5.0; // long after the last sample of a cycled group
  check({{"ECU:rpm", "-"}, {"ECU:fixed", "3"}}, "stale cursor");
  app.liveRecording = true; // no cursor while measuring
  check({{"ECU:rpm", "500 rpm"},               // the DAQ record beats the polled text
         {"ECU:gain", ""},                     // measured, no record yet: nothing else is tried
         {"ECU:fixed", "3"},                   // polled
         {"BUS:Msg.Sig", "60 km/h  (last recorded)"}, // a bus signal takes no polled text
         {"GONE:x", ""},                       // its ECU is gone
         {"ECU:none", ""}},
        "measuring");
}

// Row i's centre in the window of ValuesFixture::draw (title bar, padding, header
// row), when the rows above it are all of the same kind: plain text, or with
// an edit field, which makes a row taller.
ImVec2 rowCentre(int i, float x, bool fields = false) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float title = ImGui::GetFontSize() + style.FramePadding.y * 2;
  const float header = ImGui::GetFontSize() + style.CellPadding.y * 2;
  const float height = (fields ? ImGui::GetFrameHeight() : ImGui::GetFontSize()) + style.CellPadding.y * 2;
  // The sum gives the top of row i, and half a row leads to its centre. With a 13 pixel font,
  // frame padding 3, cell padding 2 and window padding 8, the title is 19 and the header and a
  // text row are 17 each, so row 0 is centred at 19 + 8 + 17 + 8.5 = 52.5 and row 1 at 69.5.
  return ImVec2(x, title + style.WindowPadding.y + header + height * static_cast<float>(i) + height / 2);
}

TEST(ValuesDisplay, LiveValuesOfASourceThatIsNotConnectedAreStaleWithTheTimeOfTheirLastRead) {
  ValuesFixture f;
  App& app = f.app();
  setCatalogue(app);
  const std::int64_t now = platform::steadyNs();
  const std::int64_t polledAt = now - 65'000'000'000; // a poll before the ECU went
  const std::int64_t receivedAt = now - 5'000'000'000;
  App::MeasuredSignal measured;
  measured.name = "ECU:rpm";
  measured.daqList = 3;
  measured.spec.dataType = a2l::DataType::UWORD;
  app.measuredSignals = {measured};
  xcp::DaqRecord record;
  record.daqList = 3;
  // The record's host time is what the row must report as its last read once the source is stale.
  // It differs from the poll time, so a mix-up of the two origins would show.
  record.hostNs = static_cast<std::uint64_t>(receivedAt);
  const std::uint8_t bytes[] = {0x07, 0x00};
  record.data = bytes;
  app.latestValues.onRecord(record);
  const App::PolledTexts polled{{{"ECU:fixed", "3"}, {"BUS:Msg.Sig", "1"}}, {{"ECU:fixed", polledAt}}, {}, {}};

  using session::SessionState;
  struct Case {
    SessionState state;
    bool stale;
  };
  // A source that is connected or measuring gives current values. In the other three states the
  // text stays the same, and only the stale mark and the read time tell that it is old.
  for (const Case c : {Case{SessionState::connected, false}, Case{SessionState::measuring, false},
                       Case{SessionState::reconnecting, true}, Case{SessionState::failed, true},
                       Case{SessionState::disconnected, true}}) {
    app.ecuStates = {{"ECU", c.state}, {"BUS", SessionState::connected}};
    const App::ValueRowText daq = app.valueRowText("ECU:rpm", polled);
    const App::ValueRowText read = app.valueRowText("ECU:fixed", polled);
    const char* state = session::stateName(c.state);
    EXPECT_EQ(daq.text, "7") << state;
    EXPECT_EQ(read.text, "3") << state;
    EXPECT_EQ(daq.stale, c.stale) << state;
    EXPECT_EQ(read.stale, c.stale) << state;
    if (c.stale) {
      EXPECT_EQ(daq.readNs, receivedAt) << state;
      EXPECT_EQ(read.readNs, polledAt) << state;
    }
  }
  // No value at all is nothing stale; nor is the last sample of a recording.
  app.ecuStates = {};
  EXPECT_FALSE(app.valueRowText("ECU:gain", polled).stale);
  EXPECT_EQ(staleValueNote("ECU", SessionState::failed, polledAt),
            "not current: ECU failed, last read at " + localClockText(polledAt));
  // A read time of 0 means that none is known, so the note ends after the state.
  EXPECT_EQ(staleValueNote("ECU", SessionState::disconnected, 0), "not current: ECU disconnected");
  // localClockText: the wall clock of a steady time, so an hour ago reads an hour earlier.
  const std::string clock = localClockText(now);
  ASSERT_EQ(clock.size(), 8u);
  EXPECT_EQ(clock[2], ':');

  // Drawn: dimmed while stale, with the note as the value's tooltip.
  app.measuredSignals.clear();
  {
    // Texts and read times are replaced under one lock, so a reader that takes it cannot pair a
    // text with the time of another poll.
    std::lock_guard lock(app.shared.mutex);
    app.shared.valueTexts = polled.texts;
    app.shared.valueReadNs = polled.readNs;
  }
  App::DisplayState d = rows({"ECU:fixed"});
  ImVec4 dimmed = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  // Only the alpha differs from the normal text colour. The frames drawn while connected must hold
  // no vertex of this colour, which shows that nothing else in the window uses it and that a later
  // hit comes from the dimmed value.
  dimmed.w *= App::ValueRowText::kStaleAlpha;
  const ImU32 dimmedColour = ImGui::GetColorU32(dimmed);
  app.ecuStates = {{"ECU", SessionState::connected}};
  f.draw(d, 2);
  EXPECT_EQ(f.harness->imgui().verticesOfColor(dimmedColour), 0);
  app.ecuStates = {{"ECU", SessionState::failed}};
  q7::test::HeadlessImGui& imgui = f.harness->imgui();
  imgui.setMouse(rowCentre(0, 320));
  f.draw(d, 3);
  EXPECT_GT(imgui.verticesOfColor(dimmedColour), 0);
  // ImGui gives its first tooltip window this name and keeps the window after it is hidden, so
  // finding it is not enough. WasActive tells that it was really submitted in the frame before the
  // last one.
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_TRUE(tooltip->WasActive);
}

TEST(ValuesDisplay, ClicksSelectRowsAndTheRemoveButtonDropsOne) {
  ValuesFixture f;
  App::DisplayState d = rows({"ECU:a", "ECU:b", "ECU:c"});
  f.draw(d, 2);
  q7::test::HeadlessImGui& imgui = f.harness->imgui();
  const auto draw = f.drawer(d);
  imgui.click(rowCentre(0, 60).x, rowCentre(0, 60).y, draw);
  EXPECT_EQ(d.selection, Selection{"ECU:a"});
  imgui.setModifiers(false, true, false);
  imgui.click(rowCentre(2, 60).x, rowCentre(2, 60).y, draw);
  // Shift is released before the next click, which must not count as another span selection.
  imgui.setModifiers(false, false, false);
  EXPECT_EQ(d.selection, (Selection{"ECU:a", "ECU:b", "ECU:c"}));
  // The "x" at the right edge of row 1.
  imgui.click(600 - 8 - 12, rowCentre(1, 0).y, draw);
  // The button removes its own row and no other, although all three rows are selected, and takes
  // that row out of the selection as well.
  EXPECT_EQ(d.signals, (Names{"ECU:a", "ECU:c"}));
  EXPECT_EQ(d.selection, (Selection{"ECU:a", "ECU:c"}));
}

TEST(ValuesDisplay, EnterWritesTheTypedTextAndLeavingTheFieldDiscardsIt) {
  ValuesFixture f;
  setCatalogue(f.app());
  App::DisplayState d = rows({"ECU:gain", "ECU:rpm", "ECU:fixed"});
  f.draw(d, 2);
  q7::test::HeadlessImGui& imgui = f.harness->imgui();
  const auto draw = f.drawer(d);
  // Not allowed, the measurement is plain text; allowed, it gets a field too.
  EXPECT_FALSE(d.editTexts.contains("ECU:rpm"));
  d.writable = {"ECU:rpm"};
  f.draw(d, 2);
  // A row's entry in editTexts appears when its edit field is drawn, so the presence of the key
  // shows which rows have a field. The display's writable set is enough for the measurement, while
  // the read-only parameter still gets none.
  EXPECT_TRUE(d.editTexts.contains("ECU:rpm"));
  EXPECT_FALSE(d.editTexts.contains("ECU:fixed"));
  d.writable.clear();
  const ImVec2 field = rowCentre(0, 400, true);
  imgui.click(field.x, field.y, draw);
  ImGui::GetIO().AddInputCharactersUTF8("12.5");
  imgui.frame(draw);
  EXPECT_EQ(d.editTexts["ECU:gain"], "12.5");
  // Enter is pressed and released in separate frames so that ImGui sees the press as a change.
  // Characters added to its input queue likewise reach the field only in the next frame.
  imgui.setKey(GLFW_KEY_ENTER, true);
  imgui.frame(draw);
  imgui.setKey(GLFW_KEY_ENTER, false);
  imgui.frame(draw);
  EXPECT_TRUE(d.editTexts["ECU:gain"].empty());
  // No ECU of that name in the workspace: the worker says so, which shows the write was posted.
  EXPECT_TRUE(f.harness->waitForLog("ECU:gain: unknown ECU"));
  setCatalogue(f.app()); // the App's frames took over the worker's empty catalogue

  imgui.click(field.x, field.y, draw);
  ImGui::GetIO().AddInputCharactersUTF8("99");
  imgui.frame(draw);
  // The display has three rows, so the place of a sixth is empty window. The click takes the focus
  // from the field without pressing Enter.
  imgui.click(rowCentre(5, 300).x, rowCentre(5, 300).y, draw); // somewhere else
  EXPECT_TRUE(d.editTexts["ECU:gain"].empty());
  // The App's frames leave time for a write posted by mistake to reach the log. The count must
  // stay at the one line that the Enter key caused earlier.
  f.harness->frames(10);
  EXPECT_EQ(f.countLog("ECU:gain: unknown ECU"), 1u);
}

TEST(ValuesDisplay, RowsDraggedOntoARowOfAnotherDisplayMoveBeforeIt) {
  ValuesFixture f;
  App& app = f.app();
  app.displays.clear();
  app.newDisplay(DisplayKind::Numeric, "");
  app.newDisplay(DisplayKind::Numeric, "");
  app.displays[0].signals = {"E:a", "E:b", "E:c"};
  app.displays[0].selection = {"E:a", "E:c"};
  app.displays[1].signals = {"E:x", "E:y"};
  auto draw = [&] {
    // The windows stand side by side, so x = 660 in the drag below is 60 pixels into the second
    // one.
    for (std::size_t i = 0; i < 2; ++i) {
      ImGui::SetNextWindowPos(ImVec2(600.0f * static_cast<float>(i), 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin(i == 0 ? "first" : "second");
      app.drawValuesDisplay(app.displays[i]);
      ImGui::End();
    }
    // The drop is applied after both windows are drawn, since it changes the row lists of both.
    app.applyPendingDrop();
  };
  q7::test::HeadlessImGui& imgui = f.harness->imgui();
  // The drag starts on E:c, a selected row, and ends on E:y. E:a is selected too and must travel
  // with it.
  const ImVec2 from = rowCentre(2, 60);
  const ImVec2 onto = rowCentre(1, 660);
  imgui.setMouse(from.x, from.y);
  imgui.frames(2, draw);
  imgui.setMouseDown(0, true);
  imgui.frames(2, draw);
  // The mouse moves in small steps with a frame after each, so ImGui sees a real drag pass its
  // threshold and then hover the target before the button is released.
  for (int step = 1; step <= 10; ++step) {
    const float t = static_cast<float>(step) / 10;
    imgui.setMouse(from.x + (onto.x - from.x) * t, from.y + (onto.y - from.y) * t);
    imgui.frame(draw);
  }
  imgui.frames(2, draw);
  imgui.setMouseDown(0, false);
  imgui.frames(2, draw);
  // The selected rows went along in display order, before the row they were dropped on.
  EXPECT_EQ(app.displays[0].signals, Names{"E:b"});
  EXPECT_EQ(app.displays[1].signals, (Names{"E:x", "E:a", "E:c", "E:y"}));
  EXPECT_EQ(app.displays[1].selection, (Selection{"E:a", "E:c"}));
}

TEST(ValuesDisplay, TheRowMenuHookSelectsThreeRowsAndOpensTheMenu) {
  ValuesFixture f;
  setCatalogue(f.app());
  App& app = f.app();
  app.testRowMenu = true;
  App::DisplayState d = rows({"ECU:gain", "ECU:rpm", "ECU:fixed", "BUS:Msg.Sig"});
  app.frameCount = 30;
  f.draw(d, 1);
  f.draw(d, 2);
  EXPECT_EQ(d.selection, (Selection{"ECU:gain", "ECU:rpm", "ECU:fixed"}));
  ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
  // ImGui fills in a popup's window when the popup is first drawn, not when it is opened, so this
  // is null until a frame has submitted the menu.
  const ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  EXPECT_NEAR(menu->Pos.x, 8 + 40, 2); // the row's left edge plus 40
}

} // namespace
} // namespace q7::gui
