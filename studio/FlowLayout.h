#pragma once

// Controls laid out in a row that wraps: the next goes on the same line
// while it fits the window's width, else it starts the next line, so that
// a narrow window (half a screen) still shows every control.

namespace q7::studio {

// Before an item of that width (in pixels), after the first of a row.
void sameLineIfFits(float width);

// The width ImGui gives each kind of item for its label.
float buttonWidth(const char* label);
float checkboxWidth(const char* label);
float textWidth(const char* text);

} // namespace q7::studio
