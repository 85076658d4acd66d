/*
 * Lets an ImGui text field edit a std::string through a 1024-byte stack buffer: up to 1023 bytes
 * go in, and the buffer's content is written back on each call, edited or not.
 */
#include "workbench/ui/WindowStyle.h"

#include <algorithm>
#include <cstring>

namespace q7::gui {

bool inputString(const char* label, std::string& text, ImGuiInputTextFlags flags, const char* hint) {
  char buffer[1024];
  const std::size_t size = std::min(text.size(), sizeof buffer - 1);
  std::memcpy(buffer, text.data(), size);
  buffer[size] = '\0';
  const bool result = hint ? ImGui::InputTextWithHint(label, hint, buffer, sizeof buffer, flags)
                           : ImGui::InputText(label, buffer, sizeof buffer, flags);
  text = buffer;
  return result;
}

} // namespace q7::gui
