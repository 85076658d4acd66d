#pragma once
#include <imgui.h>

struct GLFWwindow;
struct ImFont;

namespace q7::gui {

// A GLFW window with an OpenGL 3 context, the ImGui context and both ImGui
// backends, as the workbench and the studio open it.
struct GuiWindow {
  GLFWwindow* window = nullptr;
  ImFont* menuFont = nullptr;
};

// Opens the window; `window` stays null (and GLFW is shut down) when GLFW or
// the window cannot start. A null instance name keeps GLFW's own.
GuiWindow openGuiWindow(const char* className, const char* instanceName, const char* title, int width,
                        int height);

// The backends' part of a new frame; ImGui::NewFrame is the caller's, so
// input can be injected between the two.
void beginBackendFrame();

// What the framebuffer is cleared with where no window draws.
inline const ImVec4 kClearColour{0.08f, 0.08f, 0.09f, 1.0f};

// Renders ImGui's draw data over a framebuffer cleared with `clear` and
// reports its size.
void renderGuiFrame(GLFWwindow* window, int& width, int& height, const ImVec4& clear = kClearColour);

// Shuts the backends, the ImGui context, the window and GLFW down.
void closeGuiWindow(GuiWindow& gui);

} // namespace q7::gui
