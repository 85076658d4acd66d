// The studio window headless: the table's row list and click selection, the
// rules editor's labels and number fields, and whole frames of the window.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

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
    asked = ImGui::IsPopupOpen("Unsaved rules");
  });
  EXPECT_FALSE(app.confirmExitPending);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(app.quitRequested);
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

// Where a button of the "Unsaved rules" question sits: its buttons share the
// line below the text, in the order Save, Discard, Cancel.
ImVec2 exitButton(int which) {
  const ImGuiWindow* popup = ImGui::FindWindowByName("Unsaved rules");
  if (popup == nullptr) throw std::runtime_error("the question is not open");
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* labels[] = {"Save", "Discard", "Cancel"};
  float x = popup->DC.CursorStartPos.x;
  for (int i = 0; i < which; ++i) x += ImGui::CalcTextSize(labels[i]).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  x += ImGui::CalcTextSize(labels[which]).x / 2 + style.FramePadding.x;
  const float y = popup->DC.CursorStartPos.y + ImGui::GetTextLineHeight() + style.ItemSpacing.y +
                  ImGui::GetFrameHeight() / 2;
  return {x, y};
}

TEST_F(StudioWindowTest, UnsavedRulesOnExitCancelKeepsGoingAndDiscardQuits) {
  q7::test::HeadlessImGui imgui(1700, 950);
  const auto draw = [&] { app.draw(); };
  // Asks to exit and answers with the question's button `which`.
  const auto exitAndAnswer = [&](int which) {
    app.requestExit();
    imgui.frames(3, draw);
    ImVec2 button;
    imgui.frame([&] {
      app.draw();
      button = exitButton(which);
    });
    imgui.click(button.x, button.y, draw);
  };
  app.rulesChanged();
  exitAndAnswer(2); // Cancel
  imgui.frames(2, draw);
  EXPECT_FALSE(app.quitRequested);
  EXPECT_TRUE(app.rulesDirty);
  EXPECT_EQ(ImGui::FindWindowByName("Unsaved rules")->Active, false);

  exitAndAnswer(1); // Discard
  EXPECT_TRUE(app.quitRequested);
  // Discarding writes nothing: the rules stay unsaved.
  EXPECT_TRUE(app.rulesDirty);
}

// Ctrl+U updates only with an A2L path and an ELF, and Ctrl must be the only
// modifier.
TEST(StudioWindowKeys, CtrlUUpdatesTheLoadedA2l) {
  q7::test::TempDir dir;
  const StudioFixture fixture = buildStudioFixture(dir.path());
  if (!fixture.error.empty()) GTEST_SKIP() << fixture.error;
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

} // namespace
} // namespace q7::studio::test
