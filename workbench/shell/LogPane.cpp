// The "Log" window and the "Action needed" dialog.
#include <algorithm>

#include <imgui.h>

#include "workbench/shell/App.h"
#include "workbench/shell/LogSelection.h"

namespace q7::gui {

void applyLogClick(std::set<std::uint64_t>& selection, std::uint64_t& anchor, std::uint64_t n, bool shift,
                   bool ctrl) {
  if (shift && !selection.empty()) {
    // Adds the range to what is selected, in either direction: anchor 5 and a click on 3 add 3, 4
    // and 5. The anchor stays, so a further Shift+click extends from the same line.
    for (std::uint64_t i = std::min(anchor, n); i <= std::max(anchor, n); ++i) selection.insert(i);
  } else if (ctrl) {
    if (!selection.erase(n)) selection.insert(n);
    anchor = n;
  } else {
    selection = {n};
    anchor = n;
  }
}

std::string selectedLogText(const std::deque<LogLine>& lines, std::uint64_t dropped,
                            const std::set<std::uint64_t>& selection) {
  std::string text;
  if (selection.empty()) return text;
  // Line i of the snapshot has the absolute number dropped + i, such as 102 for i = 2 after 100
  // dropped lines. Selected numbers below `dropped` match nothing and are skipped.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (selection.count(dropped + i) != 0) text += lines[i].text + "\n";
  return text;
}

namespace {

// Warnings and errors in the colours of a reconnecting and a failed session.
ImU32 logLineColor(LogLevel level) {
  switch (level) {
  case LogLevel::warning: return ImGui::GetColorU32(stateColor(session::SessionState::reconnecting));
  case LogLevel::error: return ImGui::GetColorU32(stateColor(session::SessionState::failed));
  case LogLevel::info: break;
  }
  return ImGui::GetColorU32(ImGuiCol_Text, 1.0f);
}

} // namespace

void App::drawLog() {
  if (!dock.begin("Log", nullptr, 0, dock::WindowKind::Panel)) {
    dock.end();
    return;
  }
  std::deque<LogLine> lines;
  std::uint64_t dropped = 0;
  {
    // Copied under the lock and drawn from the copy, so threads that log do not wait for the
    // drawing.
    std::lock_guard lock(shared.mutex);
    lines = shared.logLines;
    dropped = shared.droppedLines;
  }
  auto clear = [this] {
    std::lock_guard lock(shared.mutex);
    // Cleared lines count as dropped, so the numbering goes on and no new line takes over an old
    // number: 10 dropped and 5 cleared make the next line number 15. The copy in `lines` is still
    // drawn in this frame.
    shared.droppedLines += shared.logLines.size();
    shared.logLines.clear();
    logSelection.clear();
  };
  auto copyAll = [this, &lines] {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) texts.push_back(line.text);
    copyLinesToClipboard(texts);
  };
  auto copySelected = [this, &lines, dropped] {
    ImGui::SetClipboardText(selectedLogText(lines, dropped, logSelection).c_str());
  };

  if (ImGui::SmallButton("Clear")) clear();
  ImGui::SameLine(0, -1);
  if (ImGui::SmallButton("Copy all")) copyAll();
  ImGui::SameLine(0, -1);
  ImGui::TextDisabled("click: select, Ctrl/Shift+click: several, Ctrl+C: copy");

  ImGui::BeginChild("lines", ImVec2(0, 0), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()), -1.0f);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = lines[static_cast<std::size_t>(i)].text;
      const LogLevel level = lines[static_cast<std::size_t>(i)].level;
      const std::uint64_t n = dropped + static_cast<std::uint64_t>(i);
      // The absolute number keeps a line's ID, and with it an open menu, when older lines drop
      // away.
      ImGui::PushID(static_cast<int>(n));
      // At least the pane's width, so that a click beside a short text also hits the line.
      const float width = std::max(ImGui::GetContentRegionAvail().x, ImGui::CalcTextSize(line.c_str()).x);
      if (ImGui::Selectable("##line", logSelection.count(n) != 0, ImGuiSelectableFlags_AllowItemOverlap,
                            ImVec2(width, 0))) {
        const ImGuiIO& io = ImGui::GetIO();
        applyLogClick(logSelection, logSelectionAnchor, n, io.KeyShift, io.KeyCtrl);
      }
      if (ImGui::BeginPopupContextItem("line menu")) {
        // A right click outside the selection selects that line first, so that "Copy" takes the
        // line under the mouse.
        if (logSelection.count(n) == 0) {
          logSelection = {n};
          logSelectionAnchor = n;
        }
        if (ImGui::MenuItem("Copy", "Ctrl+C")) copySelected();
        if (ImGui::MenuItem("Copy all")) copyAll();
        ImGui::Separator();
        if (ImGui::MenuItem("Clear")) clear();
        ImGui::EndPopup();
      }
      ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), logLineColor(level), line.c_str());
      ImGui::PopID();
    }
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Asked before EndChild, so the focus meant is that of the line list.
  if (!logSelection.empty() && ImGui::IsWindowFocused() && io.KeyCtrl && !io.KeyShift && !io.KeyAlt &&
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false))
    copySelected();
  // Follows new lines while the view is at the end; a view scrolled up stays where it is.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
  dock.end();
}

void App::drawActionNeededDialog() {
  {
    std::lock_guard lock(shared.mutex);
    if (shared.actionNeeded) {
      actionDialog = std::move(shared.actionNeeded);
      // Emptied explicitly, so a message opens the popup once and not in every frame.
      shared.actionNeeded.reset();
      ImGui::OpenPopup("Action needed");
    }
  }
  if (!actionDialog) return;
  ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Action needed", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    // The library closed it.
    actionDialog.reset();
    return;
  }
  ImGui::TextWrapped("%s.", actionDialog->explanation.c_str());
  ImGui::Spacing();
  ImGui::TextWrapped("Enter this command in a terminal yourself (Orvane does not run sudo):");
  // The input widget wants a writable buffer, hence a copy; the size passed counts the terminator
  // that std::string keeps behind its text.
  std::string command = actionDialog->command;
  ImGui::InputTextMultiline("##command", command.data(), command.size() + 1,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 4.5f),
                            ImGuiInputTextFlags_ReadOnly);
  if (ImGui::Button("Copy")) ImGui::SetClipboardText(actionDialog->command.c_str());
  ImGui::SameLine();
  if (ImGui::Button("Close") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    ImGui::CloseCurrentPopup();
    // The dialog's text is gone after this, so nothing below may read it; EndPopup is still due.
    actionDialog.reset();
  }
  ImGui::EndPopup();
}

} // namespace q7::gui
