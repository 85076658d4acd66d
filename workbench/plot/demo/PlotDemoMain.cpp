// q7-plot-demo: one plot in a real window, for the window tests. It draws two
// series (the second on Y3), a shaded band and a drag line, plays the mouse
// gestures given on the command line and prints the plot's limits at the end.
// Gesture positions are fractions of the plot area (0,0 top left, 1,1 bottom
// right), so a test need not know the layout.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "workbench/gui/PpmFile.h"
#include "workbench/plot/Plot.h"

namespace {

using namespace q7::plot;

// The first frames let the layout settle (the outside legend takes its room
// in the second frame).
constexpr int kSettleFrames = 10;
// The number of equal moves in a drag. The button is down for one frame more than this, because
// the first of those frames presses at the start point without moving.
constexpr int kDragSteps = 10;

struct Gesture {
  enum Kind { None, Drag, Wheel } kind = None;
  // A wheel gesture is played at `from`; `to` counts for a drag alone.
  ImVec2 from, to; // fractions of the plot area
  float notches = 0.0f;
};

// The data and state behind the plot, kept across frames. draw() stores the plot's position, size
// and limits; pixel() uses them to place the next frame's mouse, and main prints them after the
// loop.
struct Demo {
  std::vector<double> t, sine, low, high, ramp;
  double line = 5.0;
  ImVec2 plotPos, plotSize;
  PlotRect y1, y3;

  Demo() {
    for (int i = 0; i <= 2000; ++i) {
      const double x = i * 0.005;
      t.push_back(x);
      sine.push_back(std::sin(x));
      low.push_back(std::sin(x) - 0.25);
      high.push_back(std::sin(x) + 0.25);
      // One NaN in the middle, at x = 1000 * 0.005 = 5, puts a gap into the ramp while the other
      // curves stay unbroken.
      ramp.push_back(i == 1000 ? NAN : 40.0 * std::cos(0.7 * x));
    }
  }

  void draw() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("demo", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (BeginPlot("##demo", ImVec2(-1, -1), PlotFlags_NoTitle)) {
      SetupAxis(Axis_X1, "t [s]");
      SetupAxis(Axis_Y1, "sine");
      SetupAxis(Axis_Y3, "ramp", AxisFlags_Opposite | AxisFlags_NoGridLines);
      SetupAxisLimits(Axis_X1, 0, 10);
      SetupAxisLimits(Axis_Y1, -1.5, 1.5);
      SetupAxisLimits(Axis_Y3, -50, 50);
      SetupLegend(Location_North, LegendFlags_Outside | LegendFlags_Horizontal);
      SetupFinish();
      const int n = int(t.size());
      SetAxes(Axis_X1, Axis_Y1);
      SetNextFillStyle(AutoColor, 0.3f);
      PlotShaded("sine", t.data(), low.data(), high.data(), n);
      SetNextLineStyle(AutoColor, 2.0f);
      PlotLine("sine", t.data(), sine.data(), n);
      SetAxes(Axis_X1, Axis_Y3);
      SetNextLineStyle(AutoColor, 2.0f);
      PlotLine("ramp", t.data(), ramp.data(), n);
      SetAxes(Axis_X1, Axis_Y1);
      DragLineX(0, &line, ImVec4(1, 1, 1, 0.8f), 1.5f, DragToolFlags_NoFit);
      TagX(line, ImVec4(1, 1, 1, 0.8f), "%.3f s", line);
      // Read while the plot is still open, since these getters refer to the current plot, which
      // EndPlot closes.
      plotPos = GetPlotPos();
      plotSize = GetPlotSize();
      y1 = GetPlotLimits(Axis_X1, Axis_Y1);
      y3 = GetPlotLimits(Axis_X1, Axis_Y3);
      EndPlot();
    }
    ImGui::End();
  }

  // Turns a fraction of the plot area into a whole screen pixel, using the layout stored by the
  // last draw(). With the area starting at x = 100 and 1000 wide, 0.25 gives 350. Before the first
  // draw() both position and size are zero.
  ImVec2 pixel(ImVec2 fraction) const {
    return ImVec2(std::floor(plotPos.x + fraction.x * plotSize.x), std::floor(plotPos.y + fraction.y * plotSize.y));
  }
};

// The mouse of frame `frame` while the gesture plays; false when it leaves
// the mouse alone.
bool injectedMouse(const Gesture& g, const Demo& demo, int frame, ImGuiIO& io) {
  // Until the layout has settled the stored plot area may still shift, so fractions would land on
  // the wrong pixels. The first injected frame is 10, placed by the layout that frame 9 drew.
  if (g.kind == Gesture::None || frame < kSettleFrames)
    return false;
  const int step = frame - kSettleFrames;
  const ImVec2 from = demo.pixel(g.from);
  const ImVec2 to = demo.pixel(g.to);
  io.MouseDown[0] = false;
  io.MouseWheel = 0.0f;
  if (g.kind == Gesture::Wheel) {
    io.MousePos = from;
    // The notches go out in one frame only, frame 12, so the plot zooms once. The two frames
    // before it just rest the pointer on the spot, so the plot is already hovered.
    io.MouseWheel = step == 2 ? g.notches : 0.0f;
    return true;
  }
  if (step == 0) {
    // One frame with the button up, so that the press in the next frame finds the pointer already
    // over the plot.
    io.MousePos = from;
  } else if (step <= kDragSteps + 1) {
    // Step 1 gives f = 0, a press exactly at `from`; step 2 gives 0.1 and step 11 gives 1, still
    // held at `to`. From step 12 on the button is up and the pointer stays there.
    const float f = float(step - 1) / float(kDragSteps);
    io.MousePos = ImVec2(std::floor(from.x + (to.x - from.x) * f), std::floor(from.y + (to.y - from.y) * f));
    io.MouseDown[0] = true;
  } else {
    io.MousePos = to;
  }
  return true;
}

// Splits `text` at the commas and succeeds only when it holds exactly `count` numbers. The loop
// runs while start <= size, so a trailing comma as in "1,2," yields an empty last part, on which
// stof throws, and the text is refused. After a failure `out` may hold the parts read so far.
bool parsePoint(const std::string& text, std::vector<float>& out, std::size_t count) {
  out.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    try {
      std::size_t used = 0;
      out.push_back(std::stof(part, &used));
      // stof stops quietly at the first character it can't use: "0.5x" reads three of four
      // characters and is refused here.
      if (used != part.size())
        return false;
    } catch (const std::exception&) {
      return false;
    }
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out.size() == count;
}

// Binary PPM of the back buffer, top row first.
q7::Result<void> writeScreenshot(const std::string& path, int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 3);
  // The buffer holds rows without padding. With the default alignment of 4, a width of 1281 would
  // make rows of 3844 bytes instead of 3843, and glReadPixels would write past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return q7::gui::writePpm(path, width, height, pixels);
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"One plot in a window, for the window tests of the plot layer"};
  int frames = 40;
  int width = 1280;
  int height = 720;
  std::string screenshot;
  std::string drag;
  std::string wheel;
  app.add_option("--frames", frames, "Frames to draw before exiting")->check(CLI::Range(1, 100000));
  app.add_option("--width", width, "Window width")->check(CLI::Range(200, 4000));
  app.add_option("--height", height, "Window height")->check(CLI::Range(200, 4000));
  app.add_option("--screenshot", screenshot, "Write the last frame as a binary PPM");
  app.add_option("--drag", drag, "Left drag X0,Y0,X1,Y1 in fractions of the plot area");
  app.add_option("--wheel", wheel, "Wheel X,Y,NOTCHES at a fraction of the plot area");
  CLI11_PARSE(app, argc, argv);

  Gesture gesture;
  std::vector<float> v;
  // When both gestures are given, the drag is played and the wheel is ignored.
  if (!drag.empty()) {
    if (!parsePoint(drag, v, 4)) {
      std::fprintf(stderr, "q7-plot-demo: --drag wants X0,Y0,X1,Y1, got \"%s\"\n", drag.c_str());
      return 2;
    }
    gesture = {Gesture::Drag, ImVec2(v[0], v[1]), ImVec2(v[2], v[3]), 0.0f};
    // At least 25 frames: the release comes in frame 22, and two more let the plot settle before
    // its limits are printed.
    frames = std::max(frames, kSettleFrames + kDragSteps + 5);
  } else if (!wheel.empty()) {
    if (!parsePoint(wheel, v, 3)) {
      std::fprintf(stderr, "q7-plot-demo: --wheel wants X,Y,NOTCHES, got \"%s\"\n", wheel.c_str());
      return 2;
    }
    gesture = {Gesture::Wheel, ImVec2(v[0], v[1]), ImVec2(v[0], v[1]), v[2]};
    // At least 16 frames; the wheel turns in frame 12.
    frames = std::max(frames, kSettleFrames + 6);
  }

  // Set before glfwInit, which GLFW allows, so that a failing init is reported too.
  glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
  if (!glfwInit())
    return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(width, height, "q7-plot-demo", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return 1;
  }
  // The swap interval and the OpenGL backend's setup both act on the current context, so this has
  // to come first.
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  CreateContext();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  Demo demo;
  using Clock = std::chrono::steady_clock;
  const auto framePeriod = std::chrono::microseconds(16667);
  q7::Result<void> saved;
  for (int frame = 0; frame < frames && !glfwWindowShouldClose(window); ++frame) {
    const auto start = Clock::now();
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Has to run between the backend's NewFrame and ImGui::NewFrame, which takes the mouse state
    // for the frame from io.
    injectedMouse(gesture, demo, frame, ImGui::GetIO());
    ImGui::NewFrame();
    demo.draw();
    ImGui::Render();
    int fbWidth = 0;
    int fbHeight = 0;
    // The framebuffer can have more pixels than the window has units on a scaled display, so the
    // viewport and the screenshot both use this size.
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Read before the swap, after which the contents of the back buffer are undefined.
    if (frame == frames - 1 && !screenshot.empty())
      saved = writeScreenshot(screenshot, fbWidth, fbHeight);
    glfwSwapBuffers(window);
    // A swap under Xvfb returns at once; keep frames 1/60 s apart.
    std::this_thread::sleep_until(start + framePeriod);
  }

  // The plot area is printed as its left, top, right and bottom edges, not as a position and a
  // size.
  std::printf("plot area: %.1f %.1f %.1f %.1f\n", demo.plotPos.x, demo.plotPos.y, demo.plotPos.x + demo.plotSize.x,
              demo.plotPos.y + demo.plotSize.y);
  std::printf("X1: %.9g %.9g\n", demo.y1.x.min, demo.y1.x.max);
  std::printf("Y1: %.9g %.9g\n", demo.y1.y.min, demo.y1.y.max);
  std::printf("Y3: %.9g %.9g\n", demo.y3.y.min, demo.y3.y.max);
  std::printf("line: %.9g\n", demo.line);

  // Teardown runs in reverse: the backends while the GL context and ImGui's context still exist,
  // then the plot context, then ImGui's, and the window last.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  DestroyContext();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (!saved) {
    std::fprintf(stderr, "q7-plot-demo: %s\n", saved.error().text().c_str());
    return 1;
  }
  return 0;
}
