// Dragged signals: the payload readers, adding to a display, and the drop of
// rows applied after the displays, with the moves, copies and refusals users meet.
#include <gtest/gtest.h>

#include <imgui.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/SignalDrop.h"

namespace q7::gui {
namespace {

using q7::test::AppHarness;
using Names = std::vector<std::string>;

// Passes the size explicitly, so a zero byte inside the text still reaches splitLines.
std::vector<std::string> lines(const std::string& text) {
  return splitLines(text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(SignalDrop, SplitLinesDropsEmptyLinesAndTrimsNothingElse) {
  struct Case {
    std::string text;
    Names expected;
  };
  // Only '\n' separates: the '\r' stays at the end of "E:a\r" and the blank stays before " E:b". A
  // zero byte is ordinary content, so the six bytes of the last case give one name of five.
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"E:a\n\nE:b\n", {"E:a", "E:b"}},
      {"E:a", {"E:a"}},
      {"E:a\r\n E:b", {"E:a\r", " E:b"}},
      {std::string("E:a\0x\n", 6), {std::string("E:a\0x", 5)}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.expected) << c.text;
  // A negative size or a null pointer yields no names instead of a read.
  EXPECT_TRUE(splitLines("E:a", -1).empty());
  EXPECT_TRUE(splitLines(nullptr, 4).empty());
}

TEST(SignalDrop, RowsPayloadNamesItsSourceDisplayFirst) {
  struct Case {
    std::string text;
    std::uint32_t source;
    Names names;
  };
  // The first line that is not empty gives the source, so leading newlines do not matter and "12"
  // alone is a source without names. 4294967297 is 2^32 + 1, which leaves 1.
  const Case cases[] = {
      {"7\nE:a\nE:b", 7, {"E:a", "E:b"}},
      {"", 0, {}},
      {"12", 12, {}},
      {"\n\n3\nE:a\n", 3, {"E:a"}},
      {"4294967297\nE:a", 1, {"E:a"}}, // kept in 32 bits
  };
  for (const Case& c : cases) {
    const DroppedRows rows = parseDroppedRows(c.text.data(), static_cast<std::int32_t>(c.text.size()));
    EXPECT_EQ(rows.sourceDisplay, c.source) << c.text;
    EXPECT_EQ(rows.names, c.names) << c.text;
  }
  // The two writers differ at the end: the rows text has no final newline, the signals text closes
  // each name with one. splitLines drops empty lines, so both forms read back to the same names.
  EXPECT_EQ(rowsPayloadText(7, {"E:a", "E:b"}), "7\nE:a\nE:b");
  EXPECT_EQ(signalsPayloadText({"E:a", "E:b"}), "E:a\nE:b\n");
}

// Starts from exactly two empty displays whose ids equal their indices, so the tests can use 0 and
// 1 both for display(i) and for the ids in a PendingDrop.
struct DropFixture : test::AppFixture {
  DropFixture() {
    app().displays.clear();
    app().newDisplay(DisplayKind::Numeric, ""); // id 0
    app().newDisplay(DisplayKind::Numeric, ""); // id 1
  }
  App::DisplayState& display(std::size_t i) { return app().displays[i]; }
  // Counts the log lines that contain the text, not its occurrences. The log is never cleared
  // here, so a later count includes what earlier steps of the same test wrote.
  std::size_t countLog(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : harness->logLines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST(SignalDrop, AddingANameTwiceKeepsOneAndLogsOnlyWhileMeasuring) {
  DropFixture f;
  App::DisplayState& d = f.display(0);
  // A width that is not zero makes the reset visible: adding a signal must set it back to 0.
  d.seriesWidth = 300;
  f.app().addSignalToDisplay(d, "E:a");
  EXPECT_EQ(d.seriesWidth, 0u);
  f.app().liveRecording = true;
  // "E:a" is already in the display, so even while measuring this adds no second entry and writes
  // no line. The first add came before liveRecording was set and is silent too.
  f.app().addSignalToDisplay(d, "E:a");
  EXPECT_EQ(d.signals, Names{"E:a"});
  EXPECT_EQ(f.countLog("added - restart"), 0u);
  f.app().addSignalToDisplay(d, "E:b");
  EXPECT_EQ(d.signals, (Names{"E:a", "E:b"}));
  EXPECT_EQ(f.countLog("E:b added - restart the measurement to include it"), 1u);
}

TEST(SignalDrop, RowDropsMoveCopyAndReorder) {
  struct Case {
    const char* what;
    Names first, second;       // before
    // Empty when the names come from the browser and no display has to give up rows.
    std::optional<std::uint32_t> source;
    std::uint32_t target;
    Names names;
    // The row the names go in front of; an empty text appends them.
    std::string before;
    bool copy;
    Names firstAfter, secondAfter;
  };
  // A move takes the rows out first and then looks for the insertion point: {a, b, c, d} without a
  // and b is {c, d}, and before "d" that gives {c, a, b, d}. A name the target already holds keeps
  // its place there but still leaves the source, as b does. An unknown row to insert before means
  // the end, an unknown target changes nothing, and an unknown source still adds the names.
  const Case cases[] = {
      {"move onto a row of another display", {"a", "b", "c"}, {"w", "x"}, 0, 1, {"a", "b"}, "x", false,
       {"c"}, {"w", "a", "b", "x"}},
      {"copy onto a row of another display", {"a", "b", "c"}, {"w", "x"}, 0, 1, {"a", "b"}, "x", true,
       {"a", "b", "c"}, {"w", "a", "b", "x"}},
      {"move within one display before a row", {"a", "b", "c", "d"}, {}, 0, 0, {"a", "b"}, "d", false,
       {"c", "a", "b", "d"}, {}},
      {"move within one display to the free area", {"a", "b", "c", "d"}, {}, 0, 0, {"a", "b"}, "", false,
       {"c", "d", "a", "b"}, {}},
      {"drop onto one of the dragged rows", {"a", "b", "c"}, {}, 0, 0, {"a", "b"}, "b", false,
       {"a", "b", "c"}, {}},
      {"copy within one display", {"a", "b", "c", "d"}, {}, 0, 0, {"a", "b"}, "d", true,
       {"a", "b", "c", "d"}, {}},
      {"target holds one of the rows", {"a", "b", "c"}, {"b", "x"}, 0, 1, {"a", "b"}, "x", false,
       {"c"}, {"b", "a", "x"}},
      {"before a row the target lacks", {"a", "b"}, {"x"}, 0, 1, {"a"}, "zz", false, {"b"}, {"x", "a"}},
      {"no such target", {"a", "b"}, {"x"}, 0, 9, {"a"}, "", false, {"a", "b"}, {"x"}},
      {"no such source", {"a", "b"}, {"x"}, 9, 1, {"a"}, "x", false, {"a", "b"}, {"a", "x"}},
      {"from the browser", {"a"}, {"x"}, std::nullopt, 1, {"a", "n"}, "x", true, {"a"}, {"a", "n", "x"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps rows, colours and selections of one case out of the next.
    DropFixture f;
    f.display(0).signals = c.first;
    f.display(1).signals = c.second;
    f.display(0).colors = {{"a", "#C0392B"}, {"c", "#27AE60"}};
    f.display(0).selection = {"a", "b"};
    f.app().pendingDrop = App::PendingDrop{c.source, c.target, c.names, c.before, c.copy};
    f.app().applyPendingDrop();
    // The request is used up even when the target does not exist, so a refused drop is not tried
    // again in a later frame.
    EXPECT_FALSE(f.app().pendingDrop) << c.what;
    EXPECT_EQ(f.display(0).signals, c.firstAfter) << c.what;
    EXPECT_EQ(f.display(1).signals, c.secondAfter) << c.what;
  }
}

TEST(SignalDrop, MovedRowsTakeTheirColoursAlongAndEndUpSelected) {
  DropFixture f;
  f.display(0).signals = {"a", "b", "c"};
  f.display(0).colors = {{"a", "#C0392B"}, {"c", "#27AE60"}};
  f.display(0).selection = {"a", "b"};
  f.display(1).signals = {"x"};
  // Set to a real row so that the reset to -1 after the drop can be seen.
  f.display(1).selectionAnchor = 0;
  f.app().pendingDrop = App::PendingDrop{0, 1, {"a", "b"}, "x", false};
  f.app().applyPendingDrop();
  // Only "a" had a colour among the moved rows, so "b" gets no entry in the target, and the colour
  // of "c" stays behind with its row.
  EXPECT_EQ(f.display(0).colors, (std::map<std::string, std::string>{{"c", "#27AE60"}}));
  EXPECT_TRUE(f.display(0).selection.empty());
  EXPECT_EQ(f.display(1).colors, (std::map<std::string, std::string>{{"a", "#C0392B"}}));
  EXPECT_EQ(f.display(1).selection, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(f.display(1).selectionAnchor, -1);

  // Copied, the colours stay in the source as well; reordered within one display they stay.
  f.app().pendingDrop = App::PendingDrop{1, 0, {"a"}, "", true};
  f.app().applyPendingDrop();
  EXPECT_EQ(f.display(0).colors.at("a"), "#C0392B");
  EXPECT_EQ(f.display(1).colors.at("a"), "#C0392B");
  // Display 0 holds {c, a} after the copy; moving "a" before "c" turns that into {a, c}.
  f.app().pendingDrop = App::PendingDrop{0, 0, {"a"}, "c", false};
  f.app().applyPendingDrop();
  EXPECT_EQ(f.display(0).signals, (Names{"a", "c"}));
  EXPECT_EQ(f.display(0).colors.at("a"), "#C0392B");
  EXPECT_EQ(f.display(0).selection, std::set<std::string>{"a"});
}

TEST(SignalDrop, ADropOfNewSignalsOntoARowLogsOnceWhileMeasuring) {
  DropFixture f;
  f.app().liveRecording = true;
  f.display(1).signals = {"x"};
  // "x" is both the row dropped onto and one of the dragged names. It is in the display already,
  // so the log line names "n1", the first that is really new, and stands for all three.
  f.app().pendingDrop = App::PendingDrop{std::nullopt, 1, {"x", "n1", "n2", "n3"}, "x", true};
  f.app().applyPendingDrop();
  EXPECT_EQ(f.countLog("added - restart"), 1u);
  EXPECT_EQ(f.countLog("n1 added - restart the measurement to include it"), 1u);
  // Rows moved between displays are measured already: no line.
  f.app().pendingDrop = App::PendingDrop{1, 0, {"n2"}, "", false};
  f.app().applyPendingDrop();
  EXPECT_EQ(f.countLog("added - restart"), 1u);
}

// The payload points into the text without copying it, so the string must outlive the payload. The
// cast is needed only because Data is a pointer to non-const.
ImGuiPayload payloadOf(const std::string& text) {
  ImGuiPayload payload;
  payload.Data = const_cast<char*>(text.data());
  payload.DataSize = static_cast<int>(text.size());
  return payload;
}

TEST(SignalDrop, QueuedDropsReadThePayloadAndCtrlCopies) {
  DropFixture f;
  const std::string rows = "7\nE:a\nE:b";
  // The last argument tells the payload form: false for rows with their source in the first line,
  // true for a single name.
  f.app().queueDrop(payloadOf(rows), 1, "E:x", false);
  ASSERT_TRUE(f.app().pendingDrop);
  EXPECT_EQ(f.app().pendingDrop->sourceDisplay, 7u);
  EXPECT_EQ(f.app().pendingDrop->targetDisplay, 1u);
  EXPECT_EQ(f.app().pendingDrop->names, (Names{"E:a", "E:b"}));
  EXPECT_EQ(f.app().pendingDrop->beforeName, "E:x");
  EXPECT_FALSE(f.app().pendingDrop->copy);

  // A second drop in the frame replaces the first; a single name has no source.
  ImGui::GetIO().KeyCtrl = true;
  // Four bytes, the closing zero included; the name read from them must come out without it.
  const std::string single("E:s\0", 4);
  f.app().queueDrop(payloadOf(single), 0, "", true);
  // Released before the checks: the copy flag is taken when the drop is queued, not when it is
  // applied.
  ImGui::GetIO().KeyCtrl = false;
  EXPECT_FALSE(f.app().pendingDrop->sourceDisplay);
  EXPECT_EQ(f.app().pendingDrop->names, Names{"E:s"});
  EXPECT_TRUE(f.app().pendingDrop->copy);

  // A name without its zero byte is read no further than the payload.
  f.app().pendingDrop.reset();
  const std::string bare = "E:t";
  f.app().queueDrop(payloadOf(bare), 0, "", true);
  EXPECT_EQ(f.app().pendingDrop->names, Names{"E:t"});
}

// A real drag with the mouse from a source window onto a display's free area.
void dragAndDrop(AppHarness& h, const char* type, const std::string& payload, App::DisplayState& display,
                 bool& accepted) {
  q7::test::HeadlessImGui& imgui = h.imgui();
  // Both windows are submitted in each frame, because ImGui keeps a drag alive only while its
  // source is drawn again.
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("source");
    ImGui::Button("drag me", ImVec2(100, 40));
    if (ImGui::BeginDragDropSource()) {
      // The size comes from the string, so a zero byte the caller put at the end travels along.
      ImGui::SetDragDropPayload(type, payload.data(), payload.size());
      ImGui::EndDragDropSource();
    }
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("target");
    ImGui::InvisibleButton("##drop", ImVec2(150, 150));
    // The call stands left of the || so that it runs in each frame; the other way round it would
    // be skipped after the first success. The flag stays true once set.
    accepted = h.app().acceptSignalDrop(display) || accepted;
    ImGui::End();
  };
  // Hovers the button for two frames before pressing, so that the press finds it under the mouse.
  imgui.setMouse(50, 50);
  imgui.frames(2, draw);
  imgui.setMouseDown(0, true);
  imgui.frames(2, draw);
  // Goes from 60 to 500 in twelve steps of 40, enough movement to start the drag, and ends over
  // the target's button.
  for (float x = 60; x <= 500; x += 40) {
    imgui.setMouse(x, 80);
    imgui.frame(draw);
  }
  // Rests on the target with the button still down, so the release falls on an area that is
  // already hovered.
  imgui.frames(2, draw);
  imgui.setMouseDown(0, false);
  imgui.frames(2, draw);
}

TEST(SignalDrop, TheFreeAreaOfADisplayTakesEachPayloadType) {
  DropFixture f;
  bool accepted = false;
  App::DisplayState& values = f.display(1);
  values.signals = {"E:x"};
  dragAndDrop(*f.harness, kSignalPayload, std::string("E:one\0", 6), values, accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(values.signals, (Names{"E:x", "E:one"}));
  // The empty line is dropped and "E:x", already shown, is not added again. Unlike rows, these
  // names are in the display as soon as the drag ends.
  dragAndDrop(*f.harness, kSignalsPayload, "E:two\n\nE:x\nE:three\n", values, accepted);
  EXPECT_EQ(values.signals, (Names{"E:x", "E:one", "E:two", "E:three"}));
  // Rows wait for the end of the frame.
  f.display(0).signals = {"E:r"};
  // The leading 0 names display 0 as the source, which loses "E:r" only when the pending drop is
  // applied.
  dragAndDrop(*f.harness, kRowsPayload, "0\nE:r", values, accepted);
  ASSERT_TRUE(f.app().pendingDrop);
  f.app().applyPendingDrop();
  EXPECT_TRUE(f.display(0).signals.empty());
  EXPECT_EQ(values.signals.back(), "E:r");
}

TEST(SignalDrop, TestMoveQueuesTheFirstThreeRowsBeforeTheSecondDisplaysFirst) {
  DropFixture f;
  f.display(0).signals = {"a", "b", "c", "d"};
  f.display(1).signals = {"x"};
  // Needs no mouse or payload; the request it leaves goes through the same applyPendingDrop as a
  // real drop.
  f.app().queueTestMove();
  f.app().applyPendingDrop();
  EXPECT_EQ(f.display(0).signals, Names{"d"});
  EXPECT_EQ(f.display(1).signals, (Names{"a", "b", "c", "x"}));
  // With fewer than three rows nothing is queued.
  f.app().queueTestMove();
  // Display 0 is down to "d", and the earlier request was cleared when it was applied.
  EXPECT_FALSE(f.app().pendingDrop);
}

} // namespace
} // namespace q7::gui
