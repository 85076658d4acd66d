// The limits dialog of a bars display: scale and limits of every signal as
// numbers; a field counts when it is left after an edit or Enter is pressed.
#include <array>
#include <cfloat>

#include <imgui.h>

#include "workbench/displays/BarScale.h"
#include "workbench/displays/Displays.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

// The dialog is redrawn every frame from two stores: limitTexts holds what each field shows while
// it is typed, limits the committed numbers. A half-typed number thus stays out of limits until
// commitLimitText turns the text into a value and the text to show for it.
void Displays::drawLimitsDialog(DisplayState& display) {
  ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Appearing);
  // ImGui takes only the part from ### on as the window's identity, so a changed title keeps the
  // same window, and the id keeps the dialogs of two displays apart.
  const std::string name = "Limits - " + display.title + "###limits" + std::to_string(display.id);
  if (!ImGui::Begin(name.c_str(), &display.limitsDialogOpen)) {
    // ImGui wants End after every Begin, also when Begin returns false for a collapsed window.
    ImGui::End();
    return;
  }
  // Texts left from an earlier opening are dropped, so the fields are filled again from limits.
  if (ImGui::IsWindowAppearing()) display.limitTexts.clear();
  ImGui::TextDisabled("empty = default (scale: A2L limits or the values seen; limits: none)");
  if (ImGui::BeginTable("limits", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV)) {
    ImGui::TableSetupColumn("Signal", ImGuiTableColumnFlags_WidthStretch);
    for (const char* heading : {"scale min", "scale max", "min", "max"})
      ImGui::TableSetupColumn(heading, ImGuiTableColumnFlags_WidthFixed, 90);
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < display.signals.size(); ++i) {
      const std::string& signal = display.signals[i];
      ImGui::PushID(static_cast<int>(i));
      // This creates an entry for every signal shown; the erase_if after the table removes those
      // that still hold only defaults.
      SignalLimits& limits = display.limits[signal];
      // The order matches the column headings and the index k of the texts.
      std::optional<double>* values[4] = {&limits.scaleMin, &limits.scaleMax, &limits.min, &limits.max};
      auto texts = display.limitTexts.find(signal);
      if (texts == display.limitTexts.end()) {
        std::array<std::string, 4> fresh;
        for (int k = 0; k < 4; ++k) fresh[static_cast<std::size_t>(k)] = limitText(*values[k]);
        texts = display.limitTexts.emplace(signal, std::move(fresh)).first;
      }
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(signalLabel(signal).c_str());
      for (int k = 0; k < 4; ++k) {
        ImGui::TableSetColumnIndex(k + 1);
        // All four fields have the label "##v"; the row's and the column's ID together tell them
        // apart.
        ImGui::PushID(k);
        std::string& text = texts->second[static_cast<std::size_t>(k)];
        ImGui::SetNextItemWidth(-FLT_MIN);
        inputString("##v", text);
        const bool enter = ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true);
        if (ImGui::IsItemDeactivatedAfterEdit() || enter) {
          LimitText committed = commitLimitText(text);
          *values[k] = committed.value;
          text = std::move(committed.text);
        }
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  std::erase_if(display.limits, [](const auto& entry) { return entry.second == SignalLimits{}; });

  if (!display.signals.empty() && ImGui::Button("Limits of the first row for all")) {
    auto first = display.limits.find(display.signals.front());
    // The first row has no entry when all its values are default; the button then removes min and
    // max from every row.
    const SignalLimits source = first != display.limits.end() ? first->second : SignalLimits{};
    for (const std::string& signal : display.signals) {
      SignalLimits& limits = display.limits[signal];
      // Only min and max are passed on; each signal keeps its own scale.
      limits.min = source.min;
      limits.max = source.max;
    }
    std::erase_if(display.limits, [](const auto& entry) { return entry.second == SignalLimits{}; });
    // The cached texts would still show the old numbers; without them the next frame rebuilds them
    // from limits.
    display.limitTexts.clear();
  }
  ImGui::SameLine();
  if (ImGui::Button("Clear all")) {
    display.limits.clear();
    display.limitTexts.clear();
  }
  ImGui::End();
}

} // namespace q7::gui
