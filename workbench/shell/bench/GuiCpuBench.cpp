// The CPU share of orvane-gui in its 1600x950 window, on an X server of its
// own (Xvfb, the GL of Mesa's software renderer), in three states:
//   - idle: a new project, nothing connected, no input;
//   - connected to q7-sim on loopback UDP, with a scope and a values display
//     of 16 signals;
//   - measuring those 16 signals, the scope following the newest data.
// Each state is sampled for a window of seconds after it settled; the
// figure is the CPU time of all the workbench's threads (the GL renderer's
// included) over that window, in percent of one core, the best of several
// runs. The X server's share is shown beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workbench/shell/bench/BenchPrograms.h"

namespace {

using namespace q7::bench;

constexpr double kIdleGoalPercent = 5.0;
constexpr int kExtraSimSignals = 9; // with the default model's 7: 16 signals

struct Share {
  double gui = -1; // percent of one core
  double server = -1;
};

enum class State { idle, connected, measuring };

// How long a run settles before it is sampled, and for how long it is sampled.
struct Sampling {
  double settleSeconds = 8;
  double windowSeconds = 10;
};

Share sampleOnce(const VirtualDisplay& display, State state, const Sampling& sampling) {
  TempDir dir;
  std::vector<std::string> args{"--settings", (dir.path() / "settings.json").string()};
  std::unique_ptr<UdpSimulator> sim;
  std::string ready;
  if (state != State::idle) {
    sim = std::make_unique<UdpSimulator>(dir.path(), kExtraSimSignals);
    if (!sim->ok() || !writeDisplayProject(dir.path() / "bench.q7p", simulatorSignals(kExtraSimSignals))) return {};
    args.insert(args.end(), {"-P", (dir.path() / "bench.q7p").string(), "-c", sim->config().string()});
    args.push_back(state == State::connected ? "--connect" : "--measure");
    ready = state == State::connected ? "SIM: connected on" : "measuring - ";
  }
  Program gui(binDir() / "orvane-gui", args, Environment{{"DISPLAY", display.name()}}, dir.path(), "gui");
  if (!ready.empty() && !gui.waitForErr(ready, std::chrono::seconds(120))) {
    std::fprintf(stderr, "orvane-gui did not get to \"%s\":\n%s\n", ready.c_str(), gui.err().c_str());
    return {};
  }
  // Start-up (fonts, the first frames, the catalogue, the layout) is not what
  // is measured. It takes a few seconds of CPU with software GL, and on a
  // loaded machine more of the clock.
  std::this_thread::sleep_for(std::chrono::duration<double>(sampling.settleSeconds));
  if (!gui.running()) {
    std::fprintf(stderr, "orvane-gui ended:\n%s\n", gui.err().c_str());
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  const double guiStart = gui.cpuSeconds();
  const double serverStart = display.serverCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(sampling.windowSeconds));
  const double guiEnd = gui.cpuSeconds();
  const double serverEnd = display.serverCpuSeconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Share{(guiEnd - guiStart) / wall * 100.0, (serverEnd - serverStart) / wall * 100.0};
}

bool report(const VirtualDisplay& display, State state, const char* what, const char* goal, int runs,
            const Sampling& sampling) {
  std::vector<double> gui;
  std::vector<double> server;
  for (int i = 0; i < runs; ++i) {
    const Share share = sampleOnce(display, state, sampling);
    if (share.gui < 0) {
      std::printf("%s: a run failed\n", what);
      return false;
    }
    gui.push_back(share.gui);
    server.push_back(share.server);
  }
  std::printf("%s: orvane-gui %.1f %% of one core (median %.1f %%, worst %.1f %% of %d runs), Xvfb %.1f %% (%s)\n",
              what, best(gui), median(gui), worst(gui), runs, best(server), goal);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  int runs = 3;
  Sampling sampling;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-gui-cpu - CPU share of orvane-gui idle, connected and measuring, 1600x950 on Xvfb\n"
                  "usage: q7-bench-gui-cpu [--runs N] [--settle S] [--seconds S]\n"
                  "  --runs N     runs of each state (default 3); the best one is the figure\n"
                  "  --settle S   seconds from the start (or the state) to the sampling (default 8)\n"
                  "  --seconds S  length of each sampling window (default 10)\n"
                  "Needs Xvfb; starts q7-sim, orvane-cli and orvane-gui of this build.\n");
      return 0;
    }
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--seconds" && i + 1 < argc) sampling.windowSeconds = std::max(1.0, std::atof(argv[++i]));
    else if (arg == "--settle" && i + 1 < argc) sampling.settleSeconds = std::max(0.0, std::atof(argv[++i]));
  }

  TempDir logs;
  VirtualDisplay display(logs.path());
  if (!display.ok()) return 1;
  char idleGoal[48];
  std::snprintf(idleGoal, sizeof idleGoal, "goal: at most %.0f %%", kIdleGoalPercent);
  std::printf("%s at the start\n", loadAverageText().c_str());
  bool ok = report(display, State::idle, "idle window", idleGoal, runs, sampling);
  ok = report(display, State::connected, "connected to q7-sim, 16 signals shown", "no goal of its own", runs,
              sampling) &&
       ok;
  ok = report(display, State::measuring, "measuring 16 signals, scope following", "no goal of its own", runs,
              sampling) &&
       ok;
  std::printf("%s at the end\n", loadAverageText().c_str());
  return ok ? 0 : 1;
}
