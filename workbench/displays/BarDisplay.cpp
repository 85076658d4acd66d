// The bars display: a bar per signal on its scale, green within its limits,
// orange below min and red above max, with the limits as handles that the
// mouse drags or a double-click removes.
#include <cmath>
#include <cstdio>
#include <limits>

#include <imgui.h>

#include "session/QualifiedName.h"
#include "workbench/displays/BarScale.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/ValueRows.h"

namespace q7::gui {

namespace {

constexpr ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

// Text for the tooltip of a handle, short form: 2500 gives "2500".
std::string limitOrNotSet(const std::optional<double>& value) {
  if (!value) return "not set";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", *value);
  return text;
}

// Text for the tooltip of the whole bar, fixed form: 2500 gives "2500.000000". snprintf cuts a
// number too long for the buffer instead of writing past it.
std::string limitOrDash(const std::optional<double>& value) {
  if (!value) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%f", *value);
  return text;
}

} // namespace

void Displays::drawBarDisplay(DisplayState& display) {
  if (ImGui::SmallButton("Limits...")) display.limitsDialogOpen = true;
  if (const std::optional<double> t = cursorTime()) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 1.0f, 1.0f, 0.9f), "at the cursor %.3f s", *t);
  }
  ImGui::SameLine();
  ImGui::TextDisabled("green: within the limits, orange: below min, red: above max");
  if (display.signals.empty()) ImGui::TextDisabled("drag measurements or parameters here");

  // One copy serves the whole frame, so all rows are drawn from the same polled state.
  const PolledTexts polled = copyPolled();
  // A row only notes its name here when its menu asks for removal. Erasing inside the loop would
  // shift the signals under the index while the table is still being drawn.
  std::optional<std::string> removeName;
  if (ImGui::BeginTable("bars", 3, ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV)) {
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 0.35f);
    ImGui::TableSetupColumn("Bar", ImGuiTableColumnFlags_WidthStretch, 0.45f);
    ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.2f);
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < display.signals.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      drawBarRow(display, i, polled, removeName);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (removeName) {
    std::erase(display.signals, *removeName);
    display.limits.erase(*removeName);
  }

  // The rest of the window becomes the drop target. ImGui does not accept an invisible button of
  // zero size, hence at least one pixel each way when the rows fill the window.
  const ImVec2 free = ImGui::GetContentRegionAvail();
  ImGui::InvisibleButton("##drop", ImVec2(std::max(free.x, 1.0f), std::max(free.y, 1.0f)));
  acceptSignalDrop(display);
}

void Displays::drawBarRow(DisplayState& display, std::size_t index, const PolledTexts& polled,
                     std::optional<std::string>& removeName) {
  const std::string name = display.signals[index];
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  // The selectable covers the whole row so that the context menu opens from any column. Allowing
  // overlap lets the limit handles, submitted later on top of it, still get the mouse.
  ImGui::Selectable(signalLabel(name).c_str(), false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap);
  if (ImGui::BeginPopupContextItem("bar menu")) {
    if (ImGui::MenuItem("Limits...")) display.limitsDialogOpen = true;
    if (ImGui::MenuItem("Remove")) removeName = name;
    ImGui::EndPopup();
  }

  // The same value, text and state as a values display shows for the signal.
  const ValueRowText shown = valueRowText(name, polled);
  const std::optional<double>& value = shown.value;
  auto found = display.limits.find(name);
  // A working copy: the handles below change it, and it goes back into display.limits only after a
  // change.
  SignalLimits limits = found != display.limits.end() ? found->second : SignalLimits{};
  std::optional<std::pair<double, double>> seen;
  if (value) {
    // A new range starts reversed, from plus to minus infinity, so the first value sets both ends.
    // A first value of 5 gives 5 to 5, which spans nothing yet, and a later 8 gives 5 to 8.
    auto range = display.seenRanges.try_emplace(name, std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity()).first;
    range->second = {std::min(range->second.first, *value), std::max(range->second.second, *value)};
  }
  // Looked up again outside the value check, so the scale keeps the range seen earlier while the
  // signal has no value.
  if (auto range = display.seenRanges.find(name); range != display.seenRanges.end()) seen = range->second;
  const BarScale scale = barScale(findCatalogEntry(name), seen, limits);

  ImGui::TableSetColumnIndex(1);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The bar keeps its handles off the cell's edges, where the table's column
  // borders would take the mouse first and resize the column instead.
  const float inset = 6;
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  const ImVec2 top(cell.x + inset, cell.y);
  const float width = std::max(ImGui::GetContentRegionAvail().x - 2 * inset, 10.0f);
  const float height = ImGui::GetFontSize();
  const ImVec2 bottom(top.x + width, top.y + height);
  draw->AddRectFilled(top, bottom, rgba(45, 45, 50, 255));
  if (value) {
    // The bar grows from zero when zero lies inside the scale, else from the low end. On a scale
    // of -100 to 300 the base is a quarter of the way along, and -50 draws to its left.
    const double base = scale.lo < 0 && 0 < scale.hi ? 0.0 : scale.lo;
    const float x0 = barX(base, scale, top.x, width);
    const float x1 = barX(*value, scale, top.x, width);
    const BarState state = barState(*value, limits);
    // A stale value's bar is dimmed as its text is.
    const int alpha = shown.stale ? static_cast<int>(255 * ValueRowText::kStaleAlpha) : 255;
    const ImU32 colour = state == BarState::below   ? rgba(230, 126, 34, alpha)
                         : state == BarState::above ? rgba(192, 57, 43, alpha)
                                                    : rgba(39, 174, 96, alpha);
    // The extra pixel keeps a sliver visible when the value sits on the base and both ends
    // coincide.
    draw->AddRectFilled(ImVec2(std::min(x0, x1), top.y), ImVec2(std::max(x0, x1) + 1, bottom.y), colour);
  }

  bool handleBusy = false;
  // Min and max share the one copy of the limits, so holdLimit always compares a dragged handle
  // with the current value of the other.
  for (const bool isMax : {false, true}) {
    std::optional<double>& limit = isMax ? limits.max : limits.min;
    // Kept from before the drag or double-click, so line and tooltip of this frame both describe
    // the limit that the handle's position was computed from.
    const std::optional<double> before = limit;
    // The handle of an unset limit waits at its end of the bar, min left and max right, where it
    // can be dragged to set the limit.
    const float x = limit ? barX(*limit, scale, top.x, width) : (isMax ? bottom.x : top.x);
    // With testDragLimit set, the centre of the first row's max handle is recorded during the
    // early frames only. After frame 59 the point stays put even when the handle moves.
    if (testDragLimit && isMax && index == 0 && framesDrawn() <= 59) limitHandlePos = TestPoint{x, top.y + height / 2};
    // The mouse area is 10 pixels wide and centred on the thin line drawn below.
    ImGui::SetCursorScreenPos(ImVec2(x - 5, top.y - 1));
    ImGui::InvisibleButton(isMax ? "##max" : "##min", ImVec2(10, height + 2));
    const bool busy = ImGui::IsItemHovered() || ImGui::IsItemActive();
    handleBusy = handleBusy || busy;
    if (busy) {
      bool changed = false;
      // The drag has to pass one pixel, so a mere press, or the clicks of a double-click, does not
      // set a limit.
      if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f)) {
        limit = holdLimit(handleValue(ImGui::GetIO().MousePos.x, scale, top.x, width), isMax, limits);
        changed = true;
      } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && limit) {
        limit.reset();
        changed = true;
      }
      if (changed) {
        // Limits equal to the defaults are not stored. The comparison covers the whole struct, so
        // a signal with a scale end set keeps its entry after its min and max are removed.
        if (limits == SignalLimits{}) display.limits.erase(name);
        else display.limits[name] = limits;
        display.limitTexts.erase(name); // an open dialog shows the new value
      }
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
      ImGui::SetTooltip("%s: %s\ndrag to change, double-click to remove", isMax ? "max" : "min",
                        limitOrNotSet(before).c_str());
    }
    const bool set = before.has_value();
    const ImU32 colour = set ? (busy ? rgba(240, 240, 240, 255) : rgba(240, 240, 240, 220))
                             : (busy ? rgba(160, 160, 170, 200) : rgba(160, 160, 170, 70));
    draw->AddLine(ImVec2(x, top.y - 1), ImVec2(x, bottom.y + 1), colour, set || busy ? 2.0f : 1.0f);
  }
  draw->AddRect(top, bottom, rgba(90, 90, 100, 255), 0.0f, 0, 1.0f);
  // The handles moved the cursor around. Going back and placing a dummy gives the table cell its
  // real size and makes the bar the item that the hover test below asks about.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, height));

  const std::string source(session::splitQualifiedName(name).first);
  const std::string note = shown.stale ? staleNote(source, shown.readNs) : std::string();
  // A handle in use shows its own tooltip, which this one would otherwise replace.
  if (ImGui::IsItemHovered() && !handleBusy)
    ImGui::SetTooltip("scale %.6g .. %.6g\nmin %s, max %s%s%s", scale.lo, scale.hi, limitOrDash(limits.min).c_str(),
                      limitOrDash(limits.max).c_str(), note.empty() ? "" : "\n\n", note.c_str());

  ImGui::TableSetColumnIndex(2);
  ImVec4 textColour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  if (shown.stale) textColour.w *= ValueRowText::kStaleAlpha;
  // The text is passed as an argument and not as the format, so a percent sign in a value is shown
  // as it is.
  ImGui::TextColored(textColour, "%s", shown.text.empty() ? "-" : shown.text.c_str());
  if (shown.stale && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", note.c_str());
}

} // namespace q7::gui
