#pragma once
// What the windows of the shell and of the displays share in how they look:
// display window names and page dock spaces, the page and display colours,
// the text input over a string and the colours of device states.
#include <optional>
#include <string>

#include "session/Session.h"
#include "workbench/project/DisplayConfig.h"

#include <imgui.h>

namespace q7::gui {

// What the names of page and display windows hold from "###" on: that part
// identifies the window, so a new title keeps its place.
inline constexpr const char* kPageIdentity = "###page";
inline constexpr const char* kDisplayIdentity = "###display";

std::string displayWindowName(const DisplayConfig& display);
ImGuiID pageDockspaceId(PageId pageId);
// "#" and six hexadecimal digits; anything else is no colour.
std::optional<ImVec4> parseColor(const std::string& text);
// Pushes the title and tab colours of a coloured page or display; returns how many to pop.
int pushColorStyle(const std::string& colour);
// The page and display colours, also the rows' of the values display.
extern const char* const kPalette[8];
// A text input over a string; returns what ImGui's input returns.
bool inputString(const char* label, std::string& text, ImGuiInputTextFlags flags = 0, const char* hint = nullptr);
// The text colour of a session or bus state.
ImVec4 stateColor(session::SessionState state);

} // namespace q7::gui
