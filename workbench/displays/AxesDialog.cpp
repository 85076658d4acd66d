// The axes dialog of a scope: which of the ten Y axes each signal is on.
#include <string>

#include <imgui.h>

#include "workbench/displays/Displays.h"
#include "workbench/displays/ScopeMath.h"
#include "workbench/plot/Plot.h"

namespace q7::gui {

void Displays::drawAxesDialog(DisplayState& d) {
  ImGui::SetNextWindowSize(ImVec2(620, 0), ImGuiCond_Appearing);
  // ImGui takes the window's identity from the part starting at "###" only, so a renamed display
  // keeps its dialog's position and size.
  const std::string name = "Axes - " + d.title + "###axes" + std::to_string(d.id);
  // End is due even when Begin returns false for a collapsed or clipped window.
  if (!ImGui::Begin(name.c_str(), &d.axesDialogOpen)) {
    ImGui::End();
    return;
  }
  if (ImGui::Button("By unit")) {
    // units runs parallel to d.signals: the unit at index i belongs to the signal at index i.
    std::vector<std::string> units;
    for (const std::string& signal : d.signals) units.push_back(signalUnit(signal));
    assignAxesByUnit(d.signals, units, d.axes);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Signals with the same unit share an axis");
  ImGui::SameLine();
  if (ImGui::Button("One axis each")) assignAxesOneEach(d.signals, d.axes);
  ImGui::SameLine();
  if (ImGui::Button("All on Y1"))
    for (const std::string& signal : d.signals) d.axes[signal] = 0;

  if (d.signals.empty()) {
    ImGui::TextDisabled("no signals in this scope");
    ImGui::End();
    return;
  }
  if (ImGui::BeginTable("axes", 2 + kScopeAxes,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("Signal", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Unit");
    for (int j = 0; j < kScopeAxes; ++j) {
      const std::string title = "Y" + std::to_string(j + 1);
      ImGui::TableSetupColumn(title.c_str());
    }
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < d.signals.size(); ++i) {
      const std::string& signal = d.signals[i];
      // Read once before the buttons are drawn, so a click changes the map now and the marked
      // button in the next frame.
      const int axis = signalAxis(d.axes, signal);
      // Each radio button has the same label "##axis". The row pushed here and the column pushed
      // below make the ids distinct, so a click reaches one cell only.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // The colour follows the signal's index in the scope, not its axis, so moving a signal to
      // another axis leaves its colour alone.
      ImGui::TextColored(plot::GetColormapColor(static_cast<int>(i)), "%s", signalLabel(signal).c_str());
      ImGui::TableNextColumn();
      ImGui::TextDisabled("%s", signalUnit(signal).c_str());
      for (int j = 0; j < kScopeAxes; ++j) {
        ImGui::TableNextColumn();
        ImGui::PushID(j);
        if (ImGui::RadioButton("##axis", axis == j)) d.axes[signal] = j;
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::End();
}

} // namespace q7::gui
