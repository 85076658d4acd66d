// The scope display's content above its plot: the line of its signals with
// their axes and values at the cursor, the line of controls, and its keys.
#include <cmath>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "platform/SteadyClock.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/ScopeMath.h"
#include "workbench/displays/SignalDrop.h"
#include "workbench/plot/Plot.h"

namespace q7::gui {

namespace {

// Belongs to the item drawn last, so it has to follow that item directly; "%s" keeps a percent
// sign in the text literal.
void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

} // namespace

// The cursor is updated before the signal line, because that line prints cursorValues. Without a
// recording the time passed to the plot is 0 and the cursor is left as it is.
void Displays::drawScopeDisplay(DisplayState& d) {
  storage::Recording* recording = viewedRecording();
  const double tNow = recording ? newestRecordingSeconds() : 0.0;
  if (recording && d.cursor) updateScopeCursor(d, tNow);
  drawScopeSignalLine(d);
  drawScopeControls(d);
  handleScopeKeys(d);
  drawScopePlot(d, tNow);
}

// Each pass draws one signal and then measures the text of the next to decide on a line break;
// that same text is drawn in the next pass, so it is built once.
void Displays::drawScopeSignalLine(DisplayState& d) {
  auto chipText = [&](std::size_t i) {
    const std::string& name = d.signals[i];
    const int axis = signalAxis(d.axes, name);
    std::string text = signalLabel(name);
    // Axes are stored from 0 and shown from 1: axis 1 reads [Y2], and the first axis gets no tag.
    if (axis > 0) text += " [Y" + std::to_string(axis + 1) + "]";
    // cursorValues can be shorter than the list of signals; a signal beyond its end is shown
    // without a value, one with an invalid value with a dash.
    if (d.cursor && i < d.cursorValues.size()) {
      const CursorValue& value = d.cursorValues[i];
      text += " = " + (value.valid ? value.text : std::string("-"));
    }
    return text;
  };
  const ImGuiStyle& style = ImGui::GetStyle();
  const float removeWidth = ImGui::CalcTextSize("x").x + 2 * style.FramePadding.x;
  // The content region is relative to the window, while item rectangles are in screen coordinates,
  // hence the window position is added.
  const float lineEnd = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  std::string text = d.signals.empty() ? std::string() : chipText(0);
  for (std::size_t i = 0; i < d.signals.size(); ++i) {
    const std::string name = d.signals[i];
    const int axis = signalAxis(d.axes, name);
    ImGui::PushID(static_cast<int>(i));
    const std::string label = signalLabel(name);
    // The colour follows the position in the list, so removing a signal shifts the colours of
    // those behind it.
    const ImVec4 color = plot::GetColormapColor(static_cast<int>(i));
    ImGui::TextColored(color, "%s", text.c_str());
    if (ImGui::IsItemHovered() && !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
      ImGui::SetTooltip("Right click: Y axis; drag onto an axis of the plot");
    // A text item has no ID of its own, and ImGui accepts it as a drag source only with this flag.
    // The payload includes the terminating zero.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
      ImGui::SetDragDropPayload(kSignalPayload, name.c_str(), name.size() + 1);
      ImGui::Text("%s", label.c_str());
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("axis")) {
      for (int n = 1; n <= kScopeAxes; ++n) {
        const std::string item = "Y axis " + std::to_string(n);
        if (ImGui::MenuItem(item.c_str(), nullptr, axis == n - 1)) d.axes[name] = n - 1;
      }
      ImGui::EndPopup();
    }
    ImGui::SameLine(0, 2);
    if (ImGui::SmallButton("x")) {
      d.series.erase(name);
      d.axes.erase(name);
      d.signals.erase(d.signals.begin() + static_cast<std::ptrdiff_t>(i));
      // The break skips the PopID at the end of the pass, so the ID stack is balanced here.
      ImGui::PopID();
      break; // the signals behind it come back in the next frame
    }
    ImGui::PopID();
    // The next signal starts a line of its own where it would not fit, so
    // that every signal of a long list stays in view.
    if (i + 1 < d.signals.size()) {
      text = chipText(i + 1);
      const float width = ImGui::CalcTextSize(text.c_str()).x + 2 + removeWidth;
      // The last item is the "x" button. With its right edge at 400, a spacing of 8 and a width of
      // 90 the next signal ends at 498 and stays on a line that ends at 500.
      if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= lineEnd) ImGui::SameLine();
    } else {
      ImGui::SameLine();
    }
  }
  if (d.signals.empty()) {
    ImGui::TextDisabled("drag measurements here");
    ImGui::SameLine();
  }
  ImGui::NewLine();
}

// A growing recording gets Follow and the span, a finished one gets Fit, and without a recording
// neither is shown.
void Displays::drawScopeControls(DisplayState& d) {
  storage::Recording* recording = viewedRecording();
  if (recordingGrows()) {
    ImGui::Checkbox("Follow", &d.follow);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    float seconds = static_cast<float>(d.seconds);
    // The slider works on a float copy; writing back only on a change keeps mere drawing from
    // rounding the stored span.
    if (ImGui::SliderFloat("span [s]", &seconds, 0.1f, 600.0f, "%.1f", ImGuiSliderFlags_Logarithmic))
      d.seconds = seconds;
    ImGui::SameLine();
  } else if (recording) {
    if (ImGui::SmallButton("Fit")) d.fitRequest = true;
    ImGui::SameLine();
  }
  if (ImGui::SmallButton("Axes...")) d.axesDialogOpen = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Assign the signals to the Y axes (up to %d)", kScopeAxes);
  ImGui::SameLine();
  ImGui::Checkbox("Steps", &d.view.steps);
  tooltip("Connect the samples of all signals of this scope as steps (value held until the next sample)\n"
          "instead of straight lines");
  ImGui::SameLine();
  ImGui::Checkbox("Stack", &d.view.stacked);
  tooltip("Scale the Y axes so that their values do not overlap: with n axes each one gets a band of 1/n\n"
          "of the height (first axis on top), fitted to the values shown");
  ImGui::SameLine();
  // NaN stands for a cursor without a time; switching it on or off forgets the old position.
  if (ImGui::Checkbox("Cursor", &d.cursor)) d.cursorTime = std::nan("");
  tooltip("Measurement cursor (C): drag the line, Left/Right step to the previous/next sample");
  if (d.cursor) {
    ImGui::SameLine();
    bool& sync = projectRecord().syncCursors;
    // Switching Sync on hands over this scope's cursor at once, but only if it has a time.
    if (ImGui::Checkbox("Sync", &sync) && sync && !std::isnan(d.cursorTime))
      setCursor(d);
    tooltip("Synchronize the cursors of all scopes (all scopes, also View menu):\n"
            "the cursor moved last sets the time of the others");
  }
}

void Displays::handleScopeKeys(DisplayState& d) {
  // While a text field takes input, a typed C or an arrow key belongs to that field.
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || ImGui::GetIO().WantTextInput) return;
  // No key repeat here, or holding C would flicker the cursor; the arrows below do repeat, to step
  // on while held.
  if (ImGui::IsKeyPressed(GLFW_KEY_C, false)) {
    d.cursor = !d.cursor;
    d.cursorTime = std::nan("");
  }
  if (!d.cursor) return;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) d.stepRequest = -1;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) d.stepRequest = +1;
}

} // namespace q7::gui
