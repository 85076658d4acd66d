// The studio window headless: the table's row list and click selection, the
// rules editor's labels and number fields, and whole frames of the window.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "studio/RulesEditor.h"
#include "studio/StudioApp.h"
#include "studio/VariableTable.h"
#include "studio/tests/HandMadeDocument.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/HeadlessImGui.h"

namespace q7::studio::test {
namespace {

// A studio over a hand-made document: rows of every status, typedef chains to
// search, and a rule that matches two rows.
class StudioWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    HandMadeDocument h;
    const auto u16 = h.base("unsigned short", 2, 7);
    const auto u8 = h.base("unsigned char", 1, 8);
    h.variable("engine_speed", 0x100, u16);
    h.variable("wheel", 0x102, u16, {"Speed_t"});
    h.variable("speed", 0x104, u16, {"speed_t", "base_t"});
    h.variable("cal_gain", 0x106, u8, {"T_Volt_mV"});
    h.variable("cal_offset", 0x107, u8, {"T_Volt_mV"});
    h.variable("moved", 0x200, u8);
    h.a2l(moduleText("    /begin MEASUREMENT moved \"\" UBYTE NO_COMPU_METHOD 0 0 0 255\n      ECU_ADDRESS 0x300\n"
               "    /end MEASUREMENT\n"
               "    /begin MEASUREMENT gone \"\" UBYTE NO_COMPU_METHOD 0 0 0 255\n      ECU_ADDRESS 0x400\n"
               "    /end MEASUREMENT\n"));
    h.typedefRule("volts", "T_Volt_mV");
    h.plan();
    static_cast<StudioDocument&>(app) = std::move(h.doc);
  }

  std::vector<std::string> visibleNames() {
    app.refreshVisibleRows();
    std::vector<std::string> names;
    for (const std::size_t i : app.visibleRows) names.emplace_back(app.rows[i].name);
    return names;
  }

  void showAll() {
    app.searchText.clear();
    app.statusFilter = 0;
    app.refreshVisibleRows();
  }

  int position(const std::string& name) {
    for (std::size_t p = 0; p < app.visibleRows.size(); ++p)
      if (app.rows[app.visibleRows[p]].name == name) return static_cast<int>(p);
    throw std::runtime_error("not visible: " + name);
  }

  StudioApp app{StudioOptions{}};
};

using Names = std::vector<std::string>;

TEST_F(StudioWindowTest, SearchCoversNamesAndTypedefsAndFiltersPickStatuses) {
  EXPECT_EQ(visibleNames().size(), app.rows.size());
  EXPECT_FALSE(app.visibleRowsDirty);

  // Case-insensitive for A to Z, over the name and the typedef chain.
  app.searchText = "Speed";
  EXPECT_EQ(visibleNames(), (Names{"engine_speed", "speed", "wheel"}));
  // The parts of a row's search text are joined by blanks.
  app.searchText = "speed speed_t";
  EXPECT_EQ(visibleNames(), (Names{"speed"}));
  app.searchText = "BASE_T";
  EXPECT_EQ(visibleNames(), (Names{"speed"}));

  app.searchText.clear();
  const struct {
    int filter;
    Names names;
  } cases[] = {
      {4, {"gone"}},
      {5, {"cal_gain", "cal_offset", "engine_speed", "speed", "wheel"}},
      {7, {"cal_gain", "cal_offset"}},
      {6, {}},
  };
  for (const auto& c : cases) {
    app.statusFilter = c.filter;
    EXPECT_EQ(visibleNames(), c.names) << c.filter;
  }
  app.setAdd(app.rows.size() - 1, true); // no effect on a row that may not take it
  for (std::size_t i = 0; i < app.rows.size(); ++i)
    if (app.rows[i].name == "wheel") app.setAdd(i, true);
  EXPECT_EQ(visibleNames(), (Names{"wheel"}));
  // A filter out of range shows everything, as "all" does.
  app.statusFilter = 42;
  EXPECT_EQ(visibleNames().size(), app.rows.size());
  app.statusFilter = 2;
  app.searchText = "MOV";
  EXPECT_EQ(visibleNames(), (Names{"moved"}));
}

TEST_F(StudioWindowTest, ClicksSelectToggleAndExtendFromTheAnchor) {
  showAll();
  const Names order = [&] {
    Names names;
    for (const std::size_t i : app.visibleRows) names.emplace_back(app.rows[i].name);
    return names;
  }();
  ASSERT_GE(order.size(), 5u);

  // Shift before any click behaves as a plain click.
  clickRow(app, 2, false, true);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[2]}));
  EXPECT_EQ(app.selectionAnchor, 2);
  EXPECT_EQ(app.selectedName, order[2]);

  // Ctrl toggles and moves the anchor; Shift then ranges from the Ctrl-click
  // and replaces the selection.
  clickRow(app, 4, true, false);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[2], order[4]}));
  clickRow(app, 2, true, false);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[4]}));
  EXPECT_EQ(app.selectionAnchor, 2);
  clickRow(app, 0, false, true);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[0], order[1], order[2]}));
  EXPECT_EQ(app.selectionAnchor, 2);
  EXPECT_EQ(app.selectedName, order[0]);

  // Ctrl with Shift adds the range to what is selected.
  clickRow(app, 4, true, false);
  clickRow(app, 3, false, false);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[3]}));
  clickRow(app, 4, true, true);
  EXPECT_EQ(app.selection, (std::set<std::string>{order[3], order[4]}));

  // An anchor past the rows now visible adds only the positions that exist.
  app.selectionAnchor = 4;
  app.searchText = "cal_";
  app.refreshVisibleRows();
  clickRow(app, 0, false, true);
  EXPECT_EQ(app.selection, (std::set<std::string>{"cal_gain", "cal_offset"}));
}

TEST(StudioRulesEditor, LabelsCountMatchesAndNameUnnamedRules) {
  ConversionRule named;
  named.name = "volts";
  const ConversionRule unnamed;
  EXPECT_EQ(conversionRuleLabel(named, 0, 1), "volts  (1 match)###rule");
  EXPECT_EQ(conversionRuleLabel(named, 0, 2), "volts  (2 matches)###rule");
  EXPECT_EQ(conversionRuleLabel(named, 0, 0), "volts  (0 matches)###rule");
  EXPECT_EQ(conversionRuleLabel(unnamed, 1, 1), "rule 2  (1 match)###rule");
}

TEST_F(StudioWindowTest, NewConversionRulesTakeTheShownTypedefOrANumber) {
  // "volts" is the first rule; a new one is the second.
  EXPECT_EQ(newConversionRule(app).name, "rule2");
  EXPECT_EQ(newConversionRule(app).typedefPattern, "");
  app.selectedName = "cal_gain";
  const ConversionRule named = newConversionRule(app);
  EXPECT_EQ(named.name, "T_Volt_mV");
  EXPECT_EQ(named.typedefPattern, "T_Volt_mV");
  EXPECT_EQ(named.factor, 1.0);
  EXPECT_FALSE(named.min || named.max);
  EXPECT_TRUE(named.enabled);
  // A row without an ELF variable, or one without typedefs, gives a number.
  app.selectedName = "gone";
  EXPECT_EQ(newConversionRule(app).name, "rule2");
  app.selectedName = "engine_speed";
  EXPECT_EQ(newConversionRule(app).name, "rule2");
}

TEST(StudioRulesEditor, OptionalNumbersTakeTheLeadingNumberAndRefuseNonFinite) {
  const struct {
    const char* text;
    bool accepted;
    std::optional<double> value;
  } cases[] = {
      {"12abc", true, 12.0}, {"abc", true, std::nullopt}, {"", true, std::nullopt}, {"-1.5e3", true, -1500.0},
      {" 7", true, 7.0},     {"inf", false, std::nullopt}, {"nan", false, std::nullopt}, {"1e999", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const OptionalNumberEdit edit = parseOptionalNumber(c.text);
    EXPECT_EQ(edit.accepted, c.accepted) << c.text;
    EXPECT_EQ(edit.value, c.value) << c.text;
  }
}

// Typing into the field through ImGui's own input path.
class TypedField : public ::testing::Test {
protected:
  bool frame(const std::function<bool()>& field) {
    bool changed = false;
    imgui.frame([&] {
      ImGui::Begin("w");
      if (focus) ImGui::SetKeyboardFocusHere();
      focus = false;
      changed = field();
      ImGui::End();
    });
    return changed;
  }

  void type(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }

  void press(int key, bool ctrl, const std::function<bool()>& field, bool* changed) {
    imgui.setModifiers(ctrl, false, false);
    imgui.setKey(key, true);
    *changed |= frame(field);
    imgui.setKey(key, false);
    imgui.setModifiers(false, false, false);
    *changed |= frame(field);
  }

  q7::test::HeadlessImGui imgui;
  bool focus = true;
};

TEST_F(TypedField, OptionalNumberFieldSetsAndUnsetsTheValue) {
  std::optional<double> value;
  const auto field = [&] { return inputOptionalNumber("Min", value); };
  frame(field);
  frame(field);
  type("12abc");
  EXPECT_TRUE(frame(field));
  EXPECT_EQ(value, 12.0);

  // Clearing the field unsets the value; "abc" leaves it unset.
  bool changed = false;
  press(GLFW_KEY_A, true, field, &changed);
  press(GLFW_KEY_BACKSPACE, false, field, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, std::nullopt);
  value = 3.0;
  type("abc");
  EXPECT_TRUE(frame(field));
  EXPECT_EQ(value, std::nullopt);
}

TEST_F(TypedField, TextFieldKeepsALongTextWholeUntilEdited) {
  std::string text(600, 'p');
  const auto field = [&] { return inputText("Typedef", text, "e.g. T_*_mV"); };
  frame(field);
  frame(field);
  frame(field);
  EXPECT_EQ(text.size(), 600u);
  // The field holds at most 511 bytes: an edit keeps what it showed.
  bool changed = false;
  press(GLFW_KEY_END, false, field, &changed);
  press(GLFW_KEY_BACKSPACE, false, field, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(text, std::string(510, 'p'));
}

TEST_F(StudioWindowTest, WholeFramesDrawTheTableDetailsAndRules) {
  q7::test::HeadlessImGui imgui(1700, 950);
  app.selectedName = "cal_gain";
  app.selection = {"cal_gain"};
  app.openRulesTab = true;
  app.searchText = "cal";
  imgui.frames(3, [&] { app.draw(); });
  EXPECT_FALSE(app.openRulesTab);
  EXPECT_FALSE(app.visibleRowsDirty);
  EXPECT_EQ(app.visibleRows.size(), 2u);

  // Exit with unsaved rules asks first; the question opens in the next frame.
  app.rulesChanged();
  app.requestExit();
  EXPECT_TRUE(app.confirmExitPending);
  EXPECT_FALSE(app.quitRequested);
  bool asked = false;
  imgui.frames(2, [&] {
    app.draw();
    asked = ImGui::IsPopupOpen("Unsaved changes");
  });
  EXPECT_FALSE(app.confirmExitPending);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(app.quitRequested);
}

// The window loop's choice of frames, on a clock of the test's: idle, the
// studio draws its first frame and then none; a click draws the frames ImGui
// settles it in and then none again; a question asked in a frame opens in
// the next without input.
TEST_F(StudioWindowTest, IdleTheWindowDrawsNoFramesAndInputOnlyAFew) {
  using namespace std::chrono_literals;
  q7::test::HeadlessImGui imgui(1700, 950);
  gui::FrameSchedule schedule;
  gui::FrameSchedule::Clock::time_point now{1000s};
  // Frames drawn over `span`, with input in the first moment when asked.
  const auto frames = [&](std::chrono::milliseconds span, bool input) {
    int drawn = 0;
    for (const auto end = now + span; now < end; now += 16ms, input = false) {
      if (!schedule.shouldDraw(now, input, gui::News::none)) continue;
      imgui.frame([&] { app.draw(); });
      schedule.drawn(now, app.frameNeed());
      ++drawn;
    }
    return drawn;
  };
  EXPECT_EQ(frames(5s, false), 1);
  EXPECT_EQ(frames(5s, false), 0);
  imgui.setMouse(300, 300);
  const int afterInput = frames(5s, true);
  EXPECT_GE(afterInput, gui::FrameSchedule::kFramesAfterInput);
  EXPECT_LE(afterInput, 20) << "250 ms of frames, and no more";
  EXPECT_EQ(frames(5s, false), 0);

  // The window manager's close, an event: the question is drawn until ImGui
  // has settled it, and then the studio rests under it.
  app.rulesChanged();
  app.requestExit();
  EXPECT_EQ(app.frameNeed(), gui::FrameNeed::everyFrame());
  EXPECT_GE(frames(1s, true), gui::FrameSchedule::kFramesAfterInput);
  EXPECT_TRUE(q7::test::popupOpen("Unsaved changes"));
  EXPECT_EQ(app.frameNeed(), gui::FrameNeed::onInput());
  EXPECT_EQ(frames(5s, false), 0);
}

// The Status and Kind columns hold their longest texts at the default width:
// the kind's combo "measurement" beside its arrow, not "measuremen".
TEST_F(StudioWindowTest, StatusAndKindColumnsHoldTheirLongestTexts) {
  q7::test::HeadlessImGui imgui(1700, 950);
  imgui.frames(2, [&] { app.draw(); });
  const ImGuiTable* table = nullptr;
  ImGuiContext& context = *ImGui::GetCurrentContext();
  for (int n = 0; n < context.Tables.GetMapSize(); ++n)
    if (const ImGuiTable* candidate = context.Tables.TryGetMapData(n); candidate && candidate->ColumnsCount == 10)
      table = candidate;
  ASSERT_NE(table, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float kindText = table->Columns[3].WidthGiven - ImGui::GetFrameHeight() - 2 * style.FramePadding.x;
  EXPECT_GE(kindText, ImGui::CalcTextSize("measurement").x);
  EXPECT_GE(table->Columns[2].WidthGiven, ImGui::CalcTextSize("same (segment-relative)").x);
}

// Where a button of a question of one line sits: its buttons share the line
// below the text, in the order of their labels.
ImVec2 questionButton(const char* question, const std::vector<const char*>& labels, std::size_t which) {
  const ImGuiWindow* popup = ImGui::FindWindowByName(question);
  if (popup == nullptr) throw std::runtime_error("the question is not open");
  const ImGuiStyle& style = ImGui::GetStyle();
  float x = popup->DC.CursorStartPos.x;
  for (std::size_t i = 0; i < which; ++i)
    x += ImGui::CalcTextSize(labels[i]).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  x += ImGui::CalcTextSize(labels[which]).x / 2 + style.FramePadding.x;
  const float y = popup->DC.CursorStartPos.y + ImGui::GetTextLineHeight() + style.ItemSpacing.y +
                  ImGui::GetFrameHeight() / 2;
  return {x, y};
}

// Asks to exit and answers with the question's button `which`.
void exitAndAnswer(q7::test::HeadlessImGui& imgui, StudioApp& app, int which) {
  const auto draw = [&] { app.draw(); };
  app.requestExit();
  imgui.frames(3, draw);
  ImVec2 button;
  imgui.frame([&] {
    app.draw();
    button = questionButton("Unsaved changes", {"Save", "Discard", "Cancel"}, static_cast<std::size_t>(which));
  });
  imgui.click(button.x, button.y, draw);
}

TEST_F(StudioWindowTest, UnsavedRulesOnExitCancelKeepsGoingAndDiscardQuits) {
  q7::test::HeadlessImGui imgui(1700, 950);
  const auto draw = [&] { app.draw(); };
  app.rulesChanged();
  exitAndAnswer(imgui, app, 2); // Cancel
  imgui.frames(2, draw);
  EXPECT_FALSE(app.quitRequested);
  EXPECT_TRUE(app.rulesDirty);
  EXPECT_EQ(ImGui::FindWindowByName("Unsaved changes")->Active, false);

  exitAndAnswer(imgui, app, 1); // Discard
  EXPECT_TRUE(app.quitRequested);
  // Discarding writes nothing: the rules stay unsaved.
  EXPECT_TRUE(app.rulesDirty);
}

// The place of a control of the toolbar or the table's bar in the last frame.
const StudioApp::ControlPlace& place(const StudioApp& app, const std::string& label) {
  for (const StudioApp::ControlPlace& control : app.controlPlaces)
    if (control.label == label) return control;
  throw std::runtime_error("no control " + label);
}

void clickControl(q7::test::HeadlessImGui& imgui, StudioApp& app, const std::string& label) {
  const StudioApp::ControlPlace& at = place(app, label);
  imgui.click((at.x0 + at.x1) / 2, (at.y0 + at.y1) / 2, [&] { app.draw(); });
}

void search(q7::test::HeadlessImGui& imgui, StudioApp& app, const std::string& text) {
  app.searchText = text;
  app.visibleRowsDirty = true;
  imgui.frames(2, [&] { app.draw(); });
}

// "Select all" selects the rows shown in place of the selection before; the
// bar counts the selected rows a later search hides, and a bulk button says
// how many rows it changed, of them how many not shown.
TEST_F(StudioWindowTest, SelectAllTakesTheRowsShownAndHiddenSelectedRowsAreCounted) {
  q7::test::HeadlessImGui imgui(1700, 950);
  search(imgui, app, "cal_");
  clickControl(imgui, app, "Select all");
  EXPECT_EQ(app.selection, (std::set<std::string>{"cal_gain", "cal_offset"}));
  search(imgui, app, "speed");
  clickControl(imgui, app, "Select all");
  EXPECT_EQ(app.selection, (std::set<std::string>{"engine_speed", "speed", "wheel"}));
  EXPECT_EQ(app.hiddenSelectionCount(), 0u);

  search(imgui, app, "engine");
  EXPECT_EQ(app.hiddenSelectionCount(), 2u);
  clickControl(imgui, app, "Parameter");
  EXPECT_EQ(app.logLines.back().substr(10), "Parameter: 3 of 3 selected row(s) changed, 2 of them not shown");
  for (const VariableRow& row : app.rows) {
    const bool selected = app.selection.count(std::string(row.name)) != 0;
    if (row.editable) {
      EXPECT_EQ(row.kindChosen == ObjectKind::Parameter, selected) << row.name;
    }
  }
  // Once more: nothing changes, and the line says so.
  clickControl(imgui, app, "Parameter");
  EXPECT_EQ(app.logLines.back().substr(10), "Parameter: 0 of 3 selected row(s) changed");
  clickControl(imgui, app, "None");
  EXPECT_TRUE(app.selection.empty());
  EXPECT_EQ(app.hiddenSelectionCount(), 0u);
}

// At 960x540, half a 1920 screen, the toolbar and the table's bar wrap: every
// control lies inside the window it is drawn in, and a click on it works. At
// 1700 pixels the bar stays one line.
TEST_F(StudioWindowTest, TheControlsStayInsideAWindowOf960x540) {
  const auto inside = [](const StudioApp::ControlPlace& control, const char* windowName) {
    const ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return ::testing::AssertionFailure() << "no window " << windowName;
    const ImRect rect = window->InnerClipRect;
    if (control.x0 >= rect.Min.x && control.x1 <= rect.Max.x + 0.5f && control.y0 >= rect.Min.y &&
        control.y1 <= rect.Max.y + 0.5f)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << control.label << " at " << control.x0 << ".." << control.x1 << " x "
                                         << control.y0 << ".." << control.y1 << " outside " << windowName << " "
                                         << rect.Min.x << ".." << rect.Max.x << " x " << rect.Min.y << ".."
                                         << rect.Max.y;
  };
  const std::set<std::string> barControls = {"search", "status",  "Select all",  "None",
                                             "selected", "Add", "Don't add", "Measurement", "Parameter"};
  const auto tableWindow = []() -> const char* {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(window->Name).rfind("##main/table_", 0) == 0) return window->Name;
    return nullptr;
  };
  {
    q7::test::HeadlessImGui imgui(960, 540);
    imgui.frames(3, [&] { app.draw(); });
    ASSERT_NE(tableWindow(), nullptr);
    std::set<std::string> seen;
    float firstBarLine = 0, lastBarLine = 0;
    for (const StudioApp::ControlPlace& control : app.controlPlaces) {
      seen.insert(control.label);
      const bool inBar = barControls.count(control.label) != 0;
      EXPECT_TRUE(inside(control, inBar ? tableWindow() : "##main"));
      if (control.label == "search") firstBarLine = control.y0;
      if (control.label == "Parameter") lastBarLine = control.y0;
    }
    for (const std::string& label : barControls) EXPECT_EQ(seen.count(label), 1u) << label;
    EXPECT_GT(lastBarLine, firstBarLine) << "the bar wraps";
    clickRow(app, 0, false, false);
    clickControl(imgui, app, "Parameter");
    ASSERT_FALSE(app.logLines.empty()) << "the click on Parameter did nothing";
    EXPECT_NE(app.logLines.back().find("Parameter: "), std::string::npos) << app.logLines.back();
  }
  q7::test::HeadlessImGui wide(1700, 950);
  wide.frames(3, [&] { app.draw(); });
  EXPECT_EQ(place(app, "search").y0, place(app, "Parameter").y0) << "one line at 1700 pixels";
}

// Picks and kinds are unsaved changes as rules are: the title marks them,
// closing asks, Save writes the session (asking for its file when it has
// none) and then ends the studio.
TEST_F(StudioWindowTest, UnsavedPicksMarkTheTitleAndClosingAsksToSaveThem) {
  q7::test::TempDir dir;
  q7::test::HeadlessImGui imgui(1700, 950);
  const auto draw = [&] { app.draw(); };
  const auto rowOf = [&](const std::string& name) {
    for (std::size_t i = 0; i < app.rows.size(); ++i)
      if (app.rows[i].name == name) return i;
    throw std::runtime_error("no row " + name);
  };
  EXPECT_EQ(windowTitle(app).find('*'), std::string::npos);
  app.requestExit();
  EXPECT_TRUE(app.quitRequested) << "nothing unsaved: no question";
  app.quitRequested = false;

  EXPECT_TRUE(app.setAdd(rowOf("wheel"), true));
  EXPECT_NE(windowTitle(app).find("  [picks *]"), std::string::npos) << windowTitle(app);
  exitAndAnswer(imgui, app, 2); // Cancel
  imgui.frames(2, draw);
  EXPECT_FALSE(app.quitRequested);

  // Save without a session asks for its file; the session written, the
  // studio ends.
  exitAndAnswer(imgui, app, 0);
  EXPECT_FALSE(app.quitRequested);
  ASSERT_TRUE(app.fileDialog.isRequestedOrOpen());
  EXPECT_EQ(app.fileDialog.title, "Save session");
  app.fileDialog.callback(dir.path() / "w.q7studio");
  EXPECT_TRUE(app.quitRequested);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "w.q7studio"));
  EXPECT_FALSE(app.choicesDirty());
  EXPECT_EQ(windowTitle(app).find('*'), std::string::npos) << windowTitle(app);

  // A kind chosen marks the session's name; Save writes it where it is.
  app.quitRequested = false;
  const std::size_t cal = rowOf("cal_gain");
  const ObjectKind other = app.rows[cal].kindChosen == ObjectKind::Parameter ? ObjectKind::Measurement
                                                                               : ObjectKind::Parameter;
  EXPECT_TRUE(app.setKind(cal, other));
  EXPECT_FALSE(app.setKind(cal, other)) << "the same kind again changes nothing";
  EXPECT_NE(windowTitle(app).find("  [w.q7studio *]"), std::string::npos) << windowTitle(app);
  const auto before = q7::test::readFile(dir.path() / "w.q7studio");
  exitAndAnswer(imgui, app, 0);
  EXPECT_TRUE(app.quitRequested);
  EXPECT_NE(q7::test::readFile(dir.path() / "w.q7studio"), before);
  EXPECT_FALSE(app.choicesDirty());
}

// Ctrl+U updates only with an A2L path and an ELF, and Ctrl must be the only
// modifier.
TEST(StudioWindowKeys, CtrlUUpdatesTheLoadedA2l) {
  q7::test::TempDir dir;
  const StudioFixture fixture = buildStudioFixture(dir.path());
  if (!fixture.error.empty()) GTEST_SKIP() << q7::test::firstLineOf(fixture.error);
  q7::test::writeFile(dir.path() / "base.a2l", fixtureA2l(fixture, 8));
  q7::test::HeadlessImGui imgui(1700, 950);
  const auto pressCtrlU = [&](StudioApp& app, bool shift) {
    imgui.setModifiers(true, shift, false);
    imgui.setKey(GLFW_KEY_U, true);
    imgui.frame([&] { app.draw(); });
    imgui.setKey(GLFW_KEY_U, false);
    imgui.setModifiers(false, false, false);
    imgui.frame([&] { app.draw(); });
  };
  const auto updated = [](const StudioApp& app) {
    for (const std::string& line : app.logLines)
      if (line.find("  A2L updated (base.a2l") != std::string::npos) return true;
    return false;
  };

  StudioOptions withoutElf;
  withoutElf.a2l = dir.path() / "base.a2l";
  StudioApp noElf(withoutElf);
  pressCtrlU(noElf, false);
  EXPECT_FALSE(updated(noElf));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "base.a2l.bak"));

  StudioOptions both = withoutElf;
  both.elf = fixture.elf;
  StudioApp app(both);
  pressCtrlU(app, true);
  EXPECT_FALSE(updated(app));
  pressCtrlU(app, false);
  EXPECT_TRUE(updated(app)) << (app.logLines.empty() ? "" : app.logLines.back());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "base.a2l.bak"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir.path() / "base.a2l"));
}

// Opening another ELF with variables picked for adding asks first: Cancel
// keeps the ELF and the picks; "Keep those it has" opens it and drops, with a
// log line, the picks it lacks (cal_voltage; counter it has); "Discard the
// picks" drops them all.
TEST(StudioWindowElf, AnotherElfAsksWhatBecomesOfThePicks) {
  q7::test::TempDir dir;
  const StudioFixture fixture = buildStudioFixture(dir.path());
  if (!fixture.error.empty()) GTEST_SKIP() << q7::test::firstLineOf(fixture.error);
  const std::filesystem::path other = dir / "other.elf";
  const auto build = q7::test::runProgram(
      "gcc", {"-g", "-o", other.string(), (q7::test::sourceDir() / "studio/tests/fixtures/function_statics.c").string()});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  q7::test::HeadlessImGui imgui(1700, 950);
  const std::vector<const char*> answers = {"Keep those it has", "Discard the picks", "Cancel"};
  const auto openAndAnswer = [&](StudioApp& app, std::size_t which) {
    const auto draw = [&] { app.draw(); };
    app.requestOpenElf(other);
    imgui.frames(3, draw);
    EXPECT_TRUE(q7::test::popupOpen("Picks for adding"));
    ImVec2 button;
    imgui.frame([&] {
      app.draw();
      button = questionButton("Picks for adding", answers, which);
    });
    imgui.click(button.x, button.y, draw);
    imgui.frames(2, draw);
    EXPECT_FALSE(q7::test::popupOpen("Picks for adding"));
  };
  const auto pick = [](StudioApp& app) {
    for (const char* name : {"cal_voltage", "counter"})
      for (std::size_t i = 0; i < app.rows.size(); ++i)
        if (app.rows[i].name == name) app.setAdd(i, true);
    return app.addedChoices();
  };
  const std::map<std::string, bool> both = {{"cal_voltage", true}, {"counter", true}};
  StudioOptions options;
  options.elf = fixture.elf;

  StudioApp cancelled(options);
  ASSERT_EQ(pick(cancelled), both);
  openAndAnswer(cancelled, 2);
  EXPECT_EQ(cancelled.elfPath, fixture.elf);
  EXPECT_EQ(cancelled.addedChoices(), both);

  StudioApp kept(options);
  pick(kept);
  openAndAnswer(kept, 0);
  EXPECT_EQ(kept.elfPath, other);
  EXPECT_EQ(kept.addedChoices(), (std::map<std::string, bool>{{"counter", true}}));
  EXPECT_EQ(kept.toAddCount(), 1u);
  EXPECT_TRUE(kept.logLines.back().ends_with("  1 pick(s) for adding dropped, not in other.elf: cal_voltage"))
      << kept.logLines.back();

  StudioApp discarded(options);
  pick(discarded);
  openAndAnswer(discarded, 1);
  EXPECT_EQ(discarded.elfPath, other);
  EXPECT_TRUE(discarded.addedChoices().empty());
  EXPECT_EQ(discarded.toAddCount(), 0u);
  EXPECT_TRUE(discarded.logLines.back().ends_with("  2 pick(s) for adding discarded: cal_voltage counter"))
      << discarded.logLines.back();

  // Without picks, another ELF opens at once.
  StudioApp plain(options);
  plain.requestOpenElf(other);
  EXPECT_FALSE(plain.confirmElfPending);
  EXPECT_EQ(plain.elfPath, other);
}

} // namespace
} // namespace q7::studio::test
