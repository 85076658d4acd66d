/*
 * Brings up GLFW, an OpenGL context and ImGui in dependency order, wraps the backend calls of each
 * frame, and tears it all down in reverse. A frame runs beginBackendFrame, the caller's
 * ImGui::NewFrame and widgets, then renderGuiFrame; swapping the buffers is left to the caller.
 */
#include "workbench/gui/GuiWindow.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "workbench/gui/GuiFonts.h"
#include "workbench/gui/WindowIcon.h"

namespace q7::gui {

GuiWindow openGuiWindow(const char* className, const char* instanceName, const char* title, int width,
                        int height) {
  GuiWindow gui;
  if (!glfwInit()) return gui;
  glfwWindowHintString(GLFW_X11_CLASS_NAME, className);
  if (instanceName != nullptr) glfwWindowHintString(GLFW_X11_INSTANCE_NAME, instanceName);
  // Hints apply only to windows created after them, so they all precede glfwCreateWindow.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  gui.window = glfwCreateWindow(width, height, title, nullptr, nullptr);
  if (gui.window == nullptr) {
    glfwTerminate();
    return gui;
  }
  setWindowIcon(gui.window);
  // The swap interval and the OpenGL backend act on the current context, so this comes before
  // both.
  glfwMakeContextCurrent(gui.window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Window layouts live in the programs' own files, never in an ini file.
  io.IniFilename = nullptr;
  ImGui::StyleColorsDark();
  // 1.86 has no scalable font: the menu's is a second copy at 16 px.
  gui.menuFont = addGuiFonts(*io.Fonts).menu;
  ImGui_ImplGlfw_InitForOpenGL(gui.window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  return gui;
}

void beginBackendFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
}

void renderGuiFrame(GLFWwindow* window, int& width, int& height, const ImVec4& clear) {
  ImGui::Render();
  // The viewport is in pixels, which can differ from the window's size on scaled displays.
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void closeGuiWindow(GuiWindow& gui) {
  // The backends go first, as they still need the ImGui context and the OpenGL one.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(gui.window);
  glfwTerminate();
  gui.window = nullptr;
}

} // namespace q7::gui
