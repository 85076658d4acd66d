// The window mode: a GLFW window with an OpenGL 3.0 context, Dear ImGui over
// it, and the StudioApp drawn frame after frame.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "studio/StudioMain.h"
#include "workbench/gui/FramePacer.h"
#include "workbench/gui/PpmFile.h"
#include "workbench/gui/GuiWindow.h"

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
  gui::GuiWindow gui = gui::openGuiWindow("q7-a2l-studio", nullptr, "q7-a2l-studio", window.width, window.height);
  if (gui.window == nullptr) return 1;
  GLFWwindow* glfwWindow = gui.window;
  ImFont* menuFont = gui.menuFont;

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
      gui::beginBackendFrame();
      ImGui::NewFrame();
      app->draw();
      int width = 0;
      int height = 0;
      gui::renderGuiFrame(glfwWindow, width, height);
      const bool last = window.frames > 0 && frame >= window.frames;
      if (last && !window.screenshot.empty() && !writeScreenshot(window.screenshot, width, height)) status = 1;
      glfwSwapBuffers(glfwWindow);
      // A swap that returns at once (no vsync, a virtual display) must not
      // turn the loop into a busy one.
      pacer.endFrame();
      if (last) break;
    }
  }

  gui::closeGuiWindow(gui);
  return status;
}

} // namespace q7::studio
