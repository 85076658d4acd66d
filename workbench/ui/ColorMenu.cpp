/*
 * Draws the colour choices with ImGui and returns the chosen colour as text, or nullopt in a frame
 * without a choice.
 */
#include "workbench/ui/ColorMenu.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

std::optional<std::string> drawPaletteSwatches(float brightness) {
  std::optional<std::string> chosen;
  for (int i = 0; i < 8; ++i) {
    // Dereferenced unchecked, so every palette entry must be text that parseColor accepts.
    const ImVec4 rgb = *parseColor(kPalette[i]);
    // The swatches share one label, so the index is what tells their ImGui IDs apart.
    ImGui::PushID(i);
    if (i > 0) ImGui::SameLine();
    if (ImGui::ColorButton("##color", ImVec4(rgb.x * brightness, rgb.y * brightness, rgb.z * brightness, 1.0f),
                           ImGuiColorEditFlags_NoTooltip, ImVec2(22, 22)))
      chosen = kPalette[i];
    ImGui::PopID();
  }
  return chosen;
}

std::optional<std::string> drawCustomColor(const std::string& current) {
  // Refilled on every call, so an edit lasts only if its text comes back as current.
  float rgb[3] = {0.5f, 0.5f, 0.5f};
  if (const std::optional<ImVec4> parsed = parseColor(current)) {
    rgb[0] = parsed->x;
    rgb[1] = parsed->y;
    rgb[2] = parsed->z;
  }
  if (!ImGui::ColorEdit3("custom", rgb, ImGuiColorEditFlags_NoInputs)) return std::nullopt;
  return colourText(rgb[0], rgb[1], rgb[2]);
}

std::string colourText(float red, float green, float blue) {
  // Adding 0.5 rounds to nearest: 0.5 gives 128, written as 80.
  auto byte = [](float c) { return static_cast<unsigned>(std::clamp(c, 0.0f, 1.0f) * 255 + 0.5f); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(red), byte(green), byte(blue));
  return text;
}

} // namespace q7::gui
