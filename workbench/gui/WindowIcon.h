#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "workbench/gui/WindowIconData.h"

struct GLFWwindow;

namespace q7::gui {

// The entry's pixels, or nothing when it does not inflate to exactly
// edge * edge * 4 bytes.
std::optional<std::vector<std::uint8_t>> inflateIcon(const WindowIconEntry& entry);

// Hands every icon that inflated to GLFW in one call, in table order; with
// none the window keeps the platform's icon.
void setWindowIcon(GLFWwindow* window);

} // namespace q7::gui
