/*
 * Wraps a row of ImGui controls: the caller predicts an item's width, and sameLineIfFits keeps it
 * beside the last item if it ends within the content region.
 */
#include "studio/FlowLayout.h"

#include <imgui.h>

namespace q7::studio {

void sameLineIfFits(float width) {
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

float buttonWidth(const char* label) {
  // The true leaves out "##" and what follows: "Save##2" measures as "Save".
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

float checkboxWidth(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

float textWidth(const char* text) { return ImGui::CalcTextSize(text).x; }

} // namespace q7::studio
