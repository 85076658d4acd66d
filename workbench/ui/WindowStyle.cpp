/*
 * Turns display settings, page ids and session states into what ImGui needs to draw windows:
 * names, dock space ids and colours. Colour text goes through parseColor, and pushColorStyle
 * builds its shades from the result; the caller pops as many colours as it returns. The functions
 * keep no state of their own.
 */
#include "workbench/ui/WindowStyle.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include <imgui_internal.h>

namespace q7::gui {

const char* const kPalette[8] = {"#C0392B", "#D35400", "#B7950B", "#27AE60", "#16A085", "#2980B9", "#8E44AD", "#7F8C8D"};

// Title "Speed" with id 3 gives "Speed###display3".
std::string displayWindowName(const DisplayConfig& display) {
  return display.title + kDisplayIdentity + std::to_string(display.id);
}

ImGuiID pageDockspaceId(PageId pageId) {
  return ImHashStr(("q7-page-dockspace-" + std::to_string(pageId)).c_str());
}

std::optional<ImVec4> parseColor(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  // Checked digit by digit because sscanf's %x would also take leading blanks, a sign or a 0x
  // prefix.
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  unsigned value = 0;
  if (std::sscanf(text.c_str() + 1, "%6x", &value) != 1) return std::nullopt;
  // For "#C0392B" red is 0xC0, so 192 / 255, about 0.75.
  return ImVec4(static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                static_cast<float>(value & 0xFF) / 255.0f, 1.0f);
}

// ImGui 1.86 has eight title and tab colours; the dock layer draws the
// selected tab's overline itself from the pushed active tab colour.
int pushColorStyle(const std::string& colour) {
  const std::optional<ImVec4> rgb = parseColor(colour);
  if (!rgb) return 0;
  const std::pair<ImGuiCol, float> table[] = {
      {ImGuiCol_TitleBg, 0.45f}, {ImGuiCol_TitleBgActive, 0.75f}, {ImGuiCol_TitleBgCollapsed, 0.35f},
      {ImGuiCol_Tab, 0.45f},     {ImGuiCol_TabHovered, 0.9f},     {ImGuiCol_TabActive, 0.75f},
      {ImGuiCol_TabUnfocused, 0.35f}, {ImGuiCol_TabUnfocusedActive, 0.55f}};
  for (const auto& [col, f] : table) ImGui::PushStyleColor(col, ImVec4(rgb->x * f, rgb->y * f, rgb->z * f, 1.0f));
  // Must equal the number of table rows, or the caller's pops leave ImGui's colour stack
  // unbalanced.
  return 8;
}

ImVec4 stateColor(session::SessionState state) {
  switch (state) {
  case session::SessionState::connected: return {0.45f, 0.75f, 1.0f, 1.0f};
  case session::SessionState::measuring: return {0.3f, 0.9f, 0.4f, 1.0f};
  case session::SessionState::reconnecting: return {1.0f, 0.75f, 0.2f, 1.0f};
  case session::SessionState::failed: return {1.0f, 0.35f, 0.3f, 1.0f};
  case session::SessionState::disconnected: break;
  }
  // Grey for disconnected and for a value outside the enumeration.
  return {0.6f, 0.6f, 0.6f, 1.0f};
}

} // namespace q7::gui
