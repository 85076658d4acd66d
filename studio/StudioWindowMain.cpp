// The window mode: a GLFW window with an OpenGL 3.0 context, Dear ImGui over
// it, and the StudioApp drawn frame after frame.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "studio/StudioMain.h"
#include "workbench/filedialog/FramePacer.h"
#include "workbench/filedialog/PpmFile.h"
#include "workbench/filedialog/WindowIcon.h"

namespace q7::studio {

namespace {

bool writeScreenshot(const std::string& path, int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width > 0 ? width : 0) *
                                   static_cast<std::size_t>(height > 0 ? height : 0) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return gui::writePpm(path, width, height, pixels);
}

} // namespace

int runWindow(const StudioOptions& options, const WindowOptions& window) {
  if (!glfwInit()) return 1;
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "q7-a2l-studio");
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* glfwWindow = glfwCreateWindow(window.width, window.height, "q7-a2l-studio", nullptr, nullptr);
  if (glfwWindow == nullptr) {
    glfwTerminate();
    return 1;
  }
  gui::setWindowIcon(glfwWindow);
  glfwMakeContextCurrent(glfwWindow);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImGui::StyleColorsDark();
  io.Fonts->AddFontDefault();
  // This ImGui has no scalable font: the menu gets a second copy of the
  // default one at 16 pixels.
  ImFontConfig menuFontConfig;
  menuFontConfig.SizePixels = 16.0f;
  ImFont* menuFont = io.Fonts->AddFontDefault(&menuFontConfig);
  ImGui_ImplGlfw_InitForOpenGL(glfwWindow, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  int status = 0;
  {
    auto app = std::make_unique<StudioApp>(options);
    app->menuFont = menuFont;
    std::string shownTitle;
    gui::FramePacer pacer;
    for (int frame = 1; !app->quitRequested; ++frame) {
      glfwPollEvents();
      if (glfwWindowShouldClose(glfwWindow)) {
        glfwSetWindowShouldClose(glfwWindow, GLFW_FALSE);
        app->requestExit();
      }
      const std::string title = windowTitle(*app);
      if (title != shownTitle) {
        glfwSetWindowTitle(glfwWindow, title.c_str());
        shownTitle = title;
      }
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      app->draw();
      ImGui::Render();
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(glfwWindow, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      const bool last = window.frames > 0 && frame >= window.frames;
      if (last && !window.screenshot.empty() && !writeScreenshot(window.screenshot, width, height)) status = 1;
      glfwSwapBuffers(glfwWindow);
      // A swap that returns at once (no vsync, a virtual display) must not
      // turn the loop into a busy one.
      pacer.endFrame();
      if (last) break;
    }
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(glfwWindow);
  glfwTerminate();
  return status;
}

} // namespace q7::studio
