// orvane-gui: the window, the GUI contexts, the App and the frame loop.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "workbench/gui/GuiWindow.h"
#include "workbench/shell/App.h"
#include "workbench/shell/ExitSignals.h"
#include "workbench/gui/FramePacer.h"
#include "workbench/gui/WindowEvents.h"
#include "workbench/shell/FrameSchedule.h"
#include "workbench/shell/FullPath.h"
#include "workbench/shell/MainOptions.h"
#include "workbench/shell/Screenshot.h"
#include "workbench/shell/VideoRecorder.h"

namespace {

void glfwErrorCallback(int error, const char* description) {
  std::fprintf(stderr, "GLFW error %d: %s\n", error, description);
}

std::vector<std::uint8_t> readFramebuffer(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// The monitors' work areas as far as they overlap the window, in the window's
// client coordinates: floating pages and displays live inside the window, so
// that is where "on a monitor" can be checked. None overlapping: the dock
// layer takes the window's own area.
std::vector<q7::dock::Rect> monitorWorkAreas(GLFWwindow* window) {
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window, &wx, &wy);
  glfwGetWindowSize(window, &ww, &wh);
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  std::vector<q7::dock::Rect> areas;
  for (int i = 0; i < count; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
    const int left = std::max(x, wx), top = std::max(y, wy);
    const int right = std::min(x + w, wx + ww), bottom = std::min(y + h, wy + wh);
    if (right > left && bottom > top)
      areas.push_back({static_cast<float>(left - wx), static_cast<float>(top - wy), static_cast<float>(right - left),
                       static_cast<float>(bottom - top)});
  }
  return areas;
}

} // namespace

int main(int argc, char** argv) {
  q7::gui::MainOptions options;
  CLI::App cli("orvane-gui - workbench for measuring and calibrating ECUs over XCP on CAN, UDP/IP or serial, "
                "with passive DBC buses on CAN",
               "");
  q7::gui::addMainOptions(cli, options);
  CLI11_PARSE(cli, argc, argv);
  // Files named on the command line are named in full in every message
  // (the App does so with its own).
  for (std::string* file : {&options.saveAs, &options.exportAs, &options.screenshot, &options.video})
    if (!file->empty()) *file = q7::platform::pathToUtf8(q7::gui::fullPath(q7::platform::pathFromUtf8(*file)));

  // A dying ffmpeg must not end the workbench, nor a file size limit: the
  // write fails instead, and a recording says so.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  glfwSetErrorCallback(glfwErrorCallback);
  q7::gui::GuiWindow gui = q7::gui::openGuiWindow("orvane", "orvane", "Orvane", options.width, options.height);
  if (gui.window == nullptr) return 1;
  GLFWwindow* window = gui.window;
  ImFont* menuFont = gui.menuFont;

  int status = 0;
  {
    auto app = std::make_unique<q7::gui::App>(options.app);
    app->menuFont = menuFont;
    // A picture taken is of the data its frame asked for.
    app->awaitSeries = !options.screenshot.empty() || !options.video.empty();

    std::optional<std::string> shownTitle;
    std::unique_ptr<q7::gui::VideoRecorder> video;
    std::string videoPath = options.video;
    q7::gui::FramePacer pacer;
    // A run that counts frames draws every one; any other draws when input
    // came, news arrived or the displays need it, and sleeps in between.
    const bool everyFrame = q7::gui::drawsEveryFrame(cli);
    q7::gui::FrameSchedule schedule;
    // Every run: input reaches ImGui through the queue, one transition a frame.
    q7::gui::watchWindowEvents(window);
    std::int32_t frame = 0;
    // Reached: the screenshot is taken, and the run ends once the App has
    // stopped its measurement and packed the recording.
    bool frameLimitReached = false;
    q7::gui::installExitSignals();
    while (!app->exitRequested) {
      if (q7::gui::exitSignalled()) app->exitWhenStopped();
      const auto wait = everyFrame || q7::gui::inputWaiting()
                            ? std::chrono::nanoseconds::zero()
                            : schedule.waitLimit(q7::gui::FrameSchedule::Clock::now());
      q7::gui::lookForEvents(std::chrono::duration<double>(wait).count());
      if (glfwWindowShouldClose(window)) {
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        app->requestExit();
      }
      const std::string title = app->windowTitle();
      if (!shownTitle || *shownTitle != title) {
        glfwSetWindowTitle(window, title.c_str());
        shownTitle = title;
      }
      if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
        q7::gui::sleepMs(10);
      } else if (const bool input = q7::gui::takeWindowEvents() || q7::gui::inputWaiting();
                 !everyFrame && !schedule.shouldDraw(q7::gui::FrameSchedule::Clock::now(), input, app->hasNews())) {
        // Values change on a connected device while nothing is drawn: the
        // poll goes on, and what it finds changed is news.
        if (q7::gui::anyActive(app->ecuStates) && app->pollIfDue() && options.frameLog)
          std::fprintf(stderr, "poll posted between frames\n");
        continue;
      } else {
        if (frame % 30 == 0) app->dock.monitors = monitorWorkAreas(window);
        app->applyPendingLayout();
        q7::gui::beginBackendFrame();
        q7::gui::feedQueuedInput();
        app->testStep();
        ImGui::NewFrame();
        app->frame();
        int width = 0;
        int height = 0;
        q7::gui::renderGuiFrame(window, width, height, app->dock.clearColour(q7::gui::kClearColour));

        const bool last = !frameLimitReached && options.frames >= 1 && app->testFrames >= options.frames;
        if (last && !options.screenshot.empty()) {
          std::vector<std::uint8_t> pixels = readFramebuffer(width, height);
          if (auto saved = q7::gui::writePpm(options.screenshot, width, height, pixels); !saved) {
            app->log("screenshot: " + saved.error().text(), q7::gui::LogLevel::error);
            status = 1;
          }
        }
        if (!videoPath.empty() && frame >= options.videoFrom) {
          if (!video) {
            video = std::make_unique<q7::gui::VideoRecorder>(width, height, options.videoFps);
            if (!video->start(videoPath)) {
              std::fprintf(stderr, "cannot start ffmpeg\n");
              videoPath.clear();
            }
          }
          if (video->isOpen() && width == video->width && height == video->height) {
            const std::uint64_t due = video->framesToWrite(q7::platform::steadyNs());
            if (due > 0) {
              glPixelStorei(GL_PACK_ALIGNMENT, 1);
              glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, video->buffer.data());
              for (std::uint64_t i = 0; i < due; ++i) video->writeFrame();
            }
          }
        }
        glfwSwapBuffers(window);
        if (options.frameLog) std::fprintf(stderr, "frame %d drawn\n", frame);
        if (!everyFrame) schedule.drawn(q7::gui::FrameSchedule::Clock::now(), app->frameNeed());
        // A swap that returns at once (no vsync, Xvfb) must not make a busy loop.
        pacer.endFrame();
        if (last) {
          frameLimitReached = true;
          app->exitWhenStopped();
        }
      }
      ++frame;
    }

    // A video that ffmpeg could not write is the run's failure, as a
    // screenshot's is; ffmpeg's own line on standard error says why.
    if (video && video->isOpen()) {
      if (const int ended = video->ffmpeg.finish(); ended != 0) {
        app->log("video: ffmpeg ended with status " + std::to_string(ended) + ", " + options.video + " not written",
                 q7::gui::LogLevel::error);
        status = 1;
      }
    }
    video.reset();
    // What is saved holds the names the worker gave, also to devices added
    // in the last frames.
    if (!options.exportAs.empty() || !options.saveAs.empty()) app->finishDeviceJobs();
    // A failed export or save is the run's failure, as a failed screenshot is.
    if (!options.exportAs.empty() && !app->exportProject(q7::platform::pathFromUtf8(options.exportAs))) status = 1;
    if (!options.saveAs.empty() && !app->saveProject(q7::platform::pathFromUtf8(options.saveAs))) status = 1;
  }

  q7::gui::closeGuiWindow(gui);
  return status;
}
