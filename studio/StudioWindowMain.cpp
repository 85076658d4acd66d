// The window mode: a GLFW window with an OpenGL 3.0 context, Dear ImGui over
// it, and the StudioApp drawn when input comes, resting in between.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "studio/StudioMain.h"
#include "workbench/gui/FramePacer.h"
#include "workbench/gui/FrameSchedule.h"
#include "workbench/gui/PpmFile.h"
#include "workbench/gui/GuiWindow.h"
#include "workbench/gui/WindowEvents.h"

namespace q7::studio {

namespace {

Result<void> writeScreenshot(const std::string& path, int width, int height) {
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
    // A run that counts frames draws every one; any other draws when input
    // came or a frame asked for the next, and sleeps in the event wait
    // between, as the workbench does.
    const bool everyFrame = window.frames > 0;
    gui::FrameSchedule schedule;
    gui::watchWindowEvents(glfwWindow);
    // The frame log says when the loop starts to rest, so that a test knows
    // it from the program, not from how much of the machine it was given.
    bool toldResting = false;
    for (int frame = 1; !app->quitRequested;) {
      using Clock = gui::FrameSchedule::Clock;
      if (window.frameLog && !everyFrame) {
        const bool resting = schedule.resting(Clock::now());
        if (resting && !toldResting) std::fprintf(stderr, "resting\n");
        toldResting = resting;
      }
      const Clock::duration wait =
          everyFrame || gui::inputWaiting() ? Clock::duration::zero() : schedule.waitLimit(Clock::now());
      gui::lookForEvents(std::chrono::duration<double>(wait).count());
      if (glfwWindowShouldClose(glfwWindow)) {
        glfwSetWindowShouldClose(glfwWindow, GLFW_FALSE);
        app->requestExit();
      }
      const std::string title = windowTitle(*app);
      if (title != shownTitle) {
        glfwSetWindowTitle(glfwWindow, title.c_str());
        shownTitle = title;
      }
      const bool input = gui::takeWindowEvents() || gui::inputWaiting();
      if (!everyFrame && !schedule.shouldDraw(Clock::now(), input, gui::News::none)) continue;
      gui::beginBackendFrame();
      gui::feedQueuedInput();
      ImGui::NewFrame();
      app->draw();
      int width = 0;
      int height = 0;
      gui::renderGuiFrame(glfwWindow, width, height);
      const bool last = window.frames > 0 && frame >= window.frames;
      if (last && !window.screenshot.empty()) {
        if (auto saved = writeScreenshot(window.screenshot, width, height); !saved) {
          std::fprintf(stderr, "screenshot: %s\n", saved.error().text().c_str());
          status = 1;
        }
      }
      glfwSwapBuffers(glfwWindow);
      if (window.frameLog) std::fprintf(stderr, "frame %d drawn\n", frame);
      if (!everyFrame) schedule.drawn(Clock::now(), app->frameNeed());
      // A swap that returns at once (no vsync, a virtual display) must not
      // turn the loop into a busy one.
      pacer.endFrame();
      if (last) break;
      ++frame;
    }
  }

  gui::closeGuiWindow(gui);
  return status;
}

} // namespace q7::studio
