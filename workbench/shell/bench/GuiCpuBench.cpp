// The CPU share of orvane-gui in its 1600x950 window, on an X server of its
// own (Xvfb, the GL of Mesa's software renderer), in the states a user
// meets:
//   - idle: a new project, nothing connected, no input;
//   - connected to q7-sim on loopback UDP, a values display of its
//     parameters, whose values do not change;
//   - connected, a values display of 16 measurements, polled twice a second;
//   - connected, a scope showing a finished 16-signal recording;
//   - measuring 3 signals, and 16 signals at 1 ms, the scope following;
//   - the layout of that last state (a scope and a values display of the 16
//     signals) drawn at the display's rate with nothing in it: the floor of
//     what a frame of that window costs, whatever the plot draws;
//   - q7-a2l-studio in its 1700x950 window over the generated program of
//     q7-bench-elf-read and the simulator's A2L, no input.
// Each state is sampled for a window of seconds after it settled; the
// figure is the CPU time of all the workbench's threads (the GL renderer's
// included) over that window, in percent of one core, the best of several
// runs, with the frames drawn a second and the CPU time per frame (from the
// frame log). The X server's share is shown beside it. Last, the App's own CPU
// time per frame (its frame and ImGui's draw lists, no renderer) while it
// measures 16 signals of q7-sim at 1 ms under a following scope, in an
// ImGui context without a window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <time.h>

#include <imgui.h>

#include "elf/bench/GeneratedProgram.h"
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/shell/App.h"
#include "workbench/shell/bench/BenchPrograms.h"
#include "workbench/shell/bench/DrawLoad.h"

namespace {

using namespace q7::bench;

constexpr int kExtraSimSignals = 9; // with the default model's 7: 16 signals
constexpr double kFrameGoalMs = 3.0;

struct Share {
  double gui = -1; // percent of one core
  double server = -1;
  double framesPerSecond = 0;
};

enum class State {
  idle,
  connectedUnchanged,
  connectedPolled,
  recordingShown,
  measuring3,
  measuring16,
  emptyLayout16,
  studioIdle
};

struct StateText {
  State state;
  const char* name; // for --state
  const char* what;
  const char* goal;
};
constexpr StateText kStates[] = {
    {State::idle, "idle", "new project, nothing connected", "goal: at most 5 %"},
    {State::connectedUnchanged, "unchanged", "connected, values display of unchanged parameters",
     "goal: at most 5 %"},
    {State::connectedPolled, "polled", "connected, values display of 16 polled measurements", "no goal of its own"},
    {State::recordingShown, "recording", "connected, finished 16-signal recording in a scope", "goal: at most 10 %"},
    {State::measuring3, "measuring3", "measuring 3 signals, scope following", "no goal of its own"},
    {State::measuring16, "measuring16", "measuring 16 signals at 1 ms, scope following",
     "goal: at most 50 %, or 30 frames a second"},
    {State::emptyLayout16, "empty16", "the same layout, not connected, nothing plotted, every frame drawn",
     "the floor of the state before"},
    {State::studioIdle, "studio", "q7-a2l-studio, a program of 20000 globals and an A2L open, no input",
     "goal: at most 5 %"},
};

// The frames the frame log of orvane-gui or q7-a2l-studio says it drew so far.
int framesDrawn(const std::string& err) {
  int frames = 0;
  for (std::size_t at = err.find(" drawn\n"); at != std::string::npos; at = err.find(" drawn\n", at + 1)) ++frames;
  return frames;
}

// The simulator's parameters, which keep their values unless written.
std::vector<std::string> simulatorParameters() {
  return {"SIM:sim_enable",    "SIM:sim_amplitude",    "SIM:sim_frequency",
          "SIM:sim_offset",    "SIM:sim_ramp_step",    "SIM:sim_square_period"};
}

// The names without their "SIM:", as orvane-cli records them.
std::vector<std::string> bareNames(const std::vector<std::string>& names) {
  std::vector<std::string> bare;
  for (const std::string& name : names) bare.push_back(name.substr(name.find(':') + 1));
  return bare;
}

// Five seconds of the 16 signals recorded by orvane-cli into `recording`.
bool recordSixteen(const UdpSimulator& sim, const std::filesystem::path& dir, const std::filesystem::path& recording) {
  std::vector<std::string> args{"--a2l", sim.a2l().string(), "--udp", "127.0.0.1:" + std::to_string(sim.port()),
                                "measure", "-t", "5", "-p", "0", "-r", recording.string()};
  for (const std::string& name : bareNames(simulatorSignals(kExtraSimSignals))) {
    args.push_back("-s");
    args.push_back(name);
  }
  return runToEnd(binDir() / "orvane-cli", args, dir, "record").status == 0;
}

// How long a run settles before it is sampled, and for how long it is sampled.
struct Sampling {
  double settleSeconds = 8;
  double windowSeconds = 10;
};

// The program's share once it settled: start-up (fonts, the first frames, the
// catalogue, the layout) is not what is measured. It takes a few seconds of
// CPU with software GL, and on a loaded machine more of the clock.
Share settleAndSample(Program& program, const char* name, const VirtualDisplay& display, const Sampling& sampling) {
  std::this_thread::sleep_for(std::chrono::duration<double>(sampling.settleSeconds));
  if (!program.running()) {
    std::fprintf(stderr, "%s ended:\n%s\n", name, program.err().c_str());
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  const double programStart = program.cpuSeconds();
  const double serverStart = display.serverCpuSeconds();
  const int framesStart = framesDrawn(program.err());
  std::this_thread::sleep_for(std::chrono::duration<double>(sampling.windowSeconds));
  const double programEnd = program.cpuSeconds();
  const double serverEnd = display.serverCpuSeconds();
  const int framesEnd = framesDrawn(program.err());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Share{(programEnd - programStart) / wall * 100.0, (serverEnd - serverStart) / wall * 100.0,
               (framesEnd - framesStart) / wall};
}

// The generated program the studio opens, built once into `folder`; empty
// when the compiler failed.
const std::filesystem::path& generatedProgram(const std::filesystem::path& folder) {
  static const std::filesystem::path program = [&] {
    std::string command;
    std::filesystem::path built = q7::bench::buildGeneratedProgram(folder, command);
    if (built.empty()) std::fprintf(stderr, "the generated program did not build: %s\n", command.c_str());
    return built;
  }();
  return program;
}

// The studio window over the generated program and the simulator's A2L,
// resting without input once it is up.
Share sampleStudio(const VirtualDisplay& display, const Sampling& sampling, const std::filesystem::path& programs) {
  TempDir dir;
  const std::filesystem::path& program = generatedProgram(programs);
  if (program.empty()) return {};
  UdpSimulator sim(dir.path(), kExtraSimSignals);
  if (!sim.ok()) return {};
  Program studio(binDir() / "q7-a2l-studio",
                 {"--elf", program.string(), "--a2l", sim.a2l().string(), "--test-frame-log"},
                 Environment{{"DISPLAY", display.name()}}, dir.path(), "studio");
  if (!studio.waitForErr("frame 1 drawn", std::chrono::seconds(120))) {
    std::fprintf(stderr, "q7-a2l-studio drew no frame:\n%s\n", studio.err().c_str());
    return {};
  }
  return settleAndSample(studio, "q7-a2l-studio", display, sampling);
}

Share sampleOnce(const VirtualDisplay& display, State state, const Sampling& sampling,
                 const std::filesystem::path& programs) {
  if (state == State::studioIdle) return sampleStudio(display, sampling, programs);
  TempDir dir;
  // The frame log does not change which frames are drawn.
  std::vector<std::string> args{"--settings", (dir.path() / "settings.json").string(), "--test-frame-log"};
  std::unique_ptr<UdpSimulator> sim;
  std::string ready;
  if (state == State::emptyLayout16) {
    const std::filesystem::path project = dir.path() / "bench.q7p";
    if (!writeDisplayProject(project, simulatorSignals(kExtraSimSignals))) return {};
    // A run that counts frames draws every one, at most at the display's rate.
    args.insert(args.end(), {"-P", project.string(), "--frames", "100000000"});
  } else if (state != State::idle) {
    sim = std::make_unique<UdpSimulator>(dir.path(), kExtraSimSignals);
    if (!sim->ok()) return {};
    const std::filesystem::path project = dir.path() / "bench.q7p";
    const std::vector<std::string> sixteen = simulatorSignals(kExtraSimSignals);
    bool written = false;
    switch (state) {
    case State::connectedUnchanged: written = writeDisplaysProject(project, {}, simulatorParameters()); break;
    case State::connectedPolled: written = writeDisplaysProject(project, {}, sixteen); break;
    case State::recordingShown:
      written = recordSixteen(*sim, dir.path(), dir.path() / "sixteen.rec") &&
                writeDisplaysProject(project, bareNames(sixteen), {});
      args.insert(args.end(), {"-r", (dir.path() / "sixteen.rec").string()});
      break;
    case State::measuring3:
      written = writeDisplayProject(project, {sixteen.begin(), sixteen.begin() + 3});
      break;
    case State::measuring16: written = writeDisplayProject(project, sixteen); break;
    case State::idle:
    case State::emptyLayout16:
    case State::studioIdle: break;
    }
    if (!written) return {};
    const bool measure = state == State::measuring3 || state == State::measuring16;
    args.insert(args.end(), {"-P", project.string(), "-c", sim->config().string(), measure ? "--measure" : "--connect"});
    ready = measure ? "measuring - " : "SIM: connected on";
  }
  Program gui(binDir() / "orvane-gui", args, Environment{{"DISPLAY", display.name()}}, dir.path(), "gui");
  if (!ready.empty() && !gui.waitForErr(ready, std::chrono::seconds(120))) {
    std::fprintf(stderr, "orvane-gui did not get to \"%s\":\n%s\n", ready.c_str(), gui.err().c_str());
    return {};
  }
  return settleAndSample(gui, "orvane-gui", display, sampling);
}

bool report(const VirtualDisplay& display, const StateText& state, int runs, const Sampling& sampling,
            const std::filesystem::path& programs) {
  const char* what = state.what;
  const char* goal = state.goal;
  std::vector<double> gui;
  std::vector<double> server;
  std::vector<double> fps;
  std::vector<double> msPerFrame;
  for (int i = 0; i < runs; ++i) {
    const Share share = sampleOnce(display, state.state, sampling, programs);
    if (share.gui < 0) {
      std::printf("%s: a run failed\n", what);
      return false;
    }
    gui.push_back(share.gui);
    server.push_back(share.server);
    fps.push_back(share.framesPerSecond);
    if (share.framesPerSecond > 0) msPerFrame.push_back(share.gui * 10.0 / share.framesPerSecond);
  }
  const char* program = state.state == State::studioIdle ? "q7-a2l-studio" : "orvane-gui";
  std::printf("%s: %s %.1f %% of one core (median %.1f %%, worst %.1f %% of %d runs), Xvfb %.1f %% (%s)\n",
              what, program, best(gui), median(gui), worst(gui), runs, best(server), goal);
  // A frame's CPU time holds all threads' work for it, the renderer's too.
  if (!msPerFrame.empty())
    std::printf("  %.1f frames a second (median), %.2f ms of CPU a frame (best; median %.2f ms)\n", median(fps),
                best(msPerFrame), median(msPerFrame));
  return true;
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// One frame of the App in the headless context (tests/support), as large as
// orvane-gui's, from its frame to ImGui's finished draw lists: the CPU time it
// took this thread.
double appFrame(q7::test::HeadlessImGui& imgui, q7::gui::App& app) {
  const double start = threadCpuMs();
  app.applyPendingLayout();
  imgui.newFrame();
  app.frame();
  imgui.endFrame();
  return threadCpuMs() - start;
}

q7::gui::AppOptions appOptions(const std::filesystem::path& dir, const std::filesystem::path& project) {
  q7::gui::AppOptions options;
  options.settingsFile = dir / "frame-settings.json";
  options.project = project;
  return options;
}

// Frames at 60 a second until the App measures, then `seconds` more for the
// recording to grow and the view to settle; false when it never measured.
bool settleMeasuring(q7::test::HeadlessImGui& imgui, q7::gui::App& app, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!app.liveRecording && std::chrono::steady_clock::now() < deadline) {
    appFrame(imgui, app);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  for (int i = 0; i < 60 * seconds && app.liveRecording; ++i) {
    appFrame(imgui, app);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return app.liveRecording;
}

// The App measuring q7-sim's 16 signals, drawn into an ImGui context without
// a window at 60 frames a second: the CPU time of each frame of the GUI
// thread, from the App's frame to ImGui's finished draw lists.
bool reportAppFrame(const std::filesystem::path& dir) {
  UdpSimulator sim(dir, kExtraSimSignals);
  const std::filesystem::path project = dir / "frame.q7p";
  if (!sim.ok() || !writeDisplaysProject(project, simulatorSignals(kExtraSimSignals), {})) {
    std::printf("App frame: the simulator or the project failed\n");
    return false;
  }
  q7::test::HeadlessImGui imgui;
  q7::gui::AppOptions options = appOptions(dir, project);
  options.configs = {sim.config().string()};
  options.measure = true;
  q7::gui::App app(options);
  std::vector<double> ms;
  if (settleMeasuring(imgui, app, 1)) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 600 && app.liveRecording; ++i) {
      next += std::chrono::microseconds(16667);
      ms.push_back(appFrame(imgui, app));
      std::this_thread::sleep_until(next);
    }
  }
  if (ms.size() != 600) {
    std::printf("App frame: the measurement did not run\n");
    return false;
  }
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf("App frame, measuring 16 signals at 1 ms, scope following: mean %.2f ms, median %.2f ms, worst "
              "%.2f ms of %zu frames (goal: at most %.0f ms)\n",
              sum / static_cast<double>(ms.size()), median(ms), worst(ms), ms.size(), kFrameGoalMs);
  return true;
}

void printDrawLoad(const char* what, const DrawLoad& load) {
  const double window = 1600.0 * 950.0;
  std::printf("%s: %lld vertices, %lld triangles, %.2f window areas of pixels filled\n", what, load.vertices,
              load.triangles, static_cast<double>(load.pixels) / window);
  for (const auto& [owner, pixels] : load.pixelsByList)
    if (static_cast<double>(pixels) >= 0.01 * window)
      std::printf("  %-40s %.2f\n", owner.c_str(), static_cast<double>(pixels) / window);
}

// What a frame of the layout of "measuring16" gives the renderer to draw,
// while measuring and not connected: counted, so it does not depend on the
// machine's load. Software GL spends its time in the pixels it fills.
bool reportDrawLoad(const std::filesystem::path& dir) {
  UdpSimulator sim(dir, kExtraSimSignals);
  const std::filesystem::path project = dir / "load.q7p";
  if (!sim.ok() || !writeDisplayProject(project, simulatorSignals(kExtraSimSignals))) {
    std::printf("draw load: the simulator or the project failed\n");
    return false;
  }
  q7::test::HeadlessImGui imgui;
  {
    q7::gui::App app(appOptions(dir, project));
    for (int i = 0; i < 10; ++i) appFrame(imgui, app);
    printDrawLoad("draw load of a frame, the layout of measuring16, not connected",
                  measureDrawLoad(*ImGui::GetDrawData()));
  }
  q7::gui::AppOptions options = appOptions(dir, project);
  options.configs = {sim.config().string()};
  options.measure = true;
  q7::gui::App app(options);
  // The scope's span of 10 s full of data.
  if (!settleMeasuring(imgui, app, 11)) {
    std::printf("draw load: the measurement did not run\n");
    return false;
  }
  printDrawLoad("draw load of a frame, measuring 16 signals at 1 ms, scope following",
                measureDrawLoad(*ImGui::GetDrawData()));
  return true;
}

} // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool frameOnly = false;
  bool drawLoadOnly = false;
  std::vector<std::string> only;
  Sampling sampling;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-gui-cpu - CPU share of orvane-gui idle, connected and measuring, 1600x950 on Xvfb,\n"
                  "of q7-a2l-studio idle,\n"
                  "and the App's own CPU time per frame while measuring under a following scope\n"
                  "usage: q7-bench-gui-cpu [--runs N] [--settle S] [--seconds S] [--state NAME]...\n"
                  "  --runs N     runs of each state (default 3); the best one is the figure\n"
                  "  --settle S   seconds from the start (or the state) to the sampling (default 8)\n"
                  "  --seconds S  length of each sampling window (default 10)\n"
                  "  --state NAME only this state (repeatable): idle, unchanged, polled, recording,\n"
                  "               measuring3, measuring16, empty16, studio; no App frame then\n"
                  "  --app-frame  only the App's own CPU time per frame (no X server)\n"
                  "  --draw-load  only what a frame of measuring16 and empty16 gives the renderer (no X server)\n"
                  "Needs Xvfb and a C compiler; starts q7-sim, orvane-cli, orvane-gui and q7-a2l-studio\n"
                  "beside it.\n");
      return 0;
    }
    if (arg == "--app-frame") frameOnly = true;
    else if (arg == "--draw-load") drawLoadOnly = true;
    else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--seconds" && i + 1 < argc) sampling.windowSeconds = std::max(1.0, std::atof(argv[++i]));
    else if (arg == "--settle" && i + 1 < argc) sampling.settleSeconds = std::max(0.0, std::atof(argv[++i]));
    else if (arg == "--state" && i + 1 < argc) only.emplace_back(argv[++i]);
    else {
      std::fprintf(stderr, "q7-bench-gui-cpu: unknown argument \"%s\" (see --help)\n", argv[i]);
      return 2;
    }
  }
  for (const std::string& name : only)
    if (std::none_of(std::begin(kStates), std::end(kStates), [&](const StateText& s) { return name == s.name; })) {
      std::fprintf(stderr, "q7-bench-gui-cpu: no state \"%s\" (see --help)\n", name.c_str());
      return 2;
    }
  auto chosen = [&](const StateText& state) {
    return only.empty() || std::find(only.begin(), only.end(), state.name) != only.end();
  };

  TempDir logs;
  if (frameOnly) return reportAppFrame(logs.path()) ? 0 : 1;
  if (drawLoadOnly) return reportDrawLoad(logs.path()) ? 0 : 1;
  VirtualDisplay display(logs.path());
  if (!display.ok()) return 1;
  std::printf("%s at the start\n", loadAverageText().c_str());
  bool ok = true;
  for (const StateText& state : kStates)
    if (chosen(state)) ok = report(display, state, runs, sampling, logs.path()) && ok;
  if (only.empty()) ok = reportAppFrame(logs.path()) && reportDrawLoad(logs.path()) && ok;
  std::printf("%s at the end\n", loadAverageText().c_str());
  return ok ? 0 : 1;
}
