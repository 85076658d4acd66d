// How long orvane-gui takes from "connected" to "measuring" when it starts a
// measurement at once (--measure), in real runs on an X server of its own:
//   - 16 signals of q7-sim on loopback UDP, from the log line "SIM: connected
//     on" to "measuring - ";
//   - a project with one passive bus of vw_mqb.dbc (1348 signals) on the
//     virtual CAN bus, from "VW: listening on" to "measuring - ".
// The times are the millisecond stamps of the workbench's own log on standard
// error. Other load on the machine only ever adds to a run, so the best of
// several runs is the figure; the median and the worst show the spread.
// Also the peak resident memory of orvane-cli measuring 3 signals for 2 s,
// without and with a recording, in each run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/shell/bench/BenchPrograms.h"

namespace {

using namespace q7::bench;

constexpr double kEcuGoalSeconds = 0.1;
constexpr double kBusGoalSeconds = 0.5;
constexpr int kExtraSimSignals = 9; // with the default model's 7: 16 signals

// One start of orvane-gui with --measure; the seconds between the two log
// lines, or a negative number when the run failed.
double timeOneStart(const VirtualDisplay& display, const std::filesystem::path& dir,
                    const std::vector<std::string>& extraArgs, const Environment& extraEnv,
                    const std::string& connectedLine) {
  Environment env = extraEnv;
  env["DISPLAY"] = display.name();
  std::vector<std::string> args{"--settings", (dir / "settings.json").string(), "-P", (dir / "bench.q7p").string(),
                                "--measure"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  Program gui(binDir() / "orvane-gui", args, env, dir, "gui");
  if (!gui.waitForErr("measuring - ", std::chrono::seconds(120))) {
    std::fprintf(stderr, "orvane-gui did not start measuring:\n%s\n", gui.err().c_str());
    return -1;
  }
  const std::string log = gui.err();
  const auto connected = loggedAtMs(log, connectedLine);
  const auto measuring = loggedAtMs(log, "measuring - ");
  if (!connected || !measuring) {
    std::fprintf(stderr, "no time stamps in the log:\n%s\n", log.c_str());
    return -1;
  }
  return static_cast<double>(*measuring - *connected) / 1000.0;
}

double ecuStart(const VirtualDisplay& display) {
  TempDir dir;
  UdpSimulator sim(dir.path(), kExtraSimSignals);
  if (!sim.ok() || !writeDisplayProject(dir.path() / "bench.q7p", simulatorSignals(kExtraSimSignals))) return -1;
  return timeOneStart(display, dir.path(), {"-c", sim.config().string()}, {}, "SIM: connected on");
}

double busStart(const VirtualDisplay& display, const std::filesystem::path& dbc) {
  TempDir dir;
  const std::filesystem::path bus = dir.path() / "vcan";
  ::mkdir(bus.c_str(), 0700);
  if (!writeBusProject(dir.path() / "bench.q7p", "VW", dbc, "PCAN_USBBUS1")) return -1;
  const Environment env{{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()}, {"Q7_VCAN_DIR", bus.string()}};
  return timeOneStart(display, dir.path(), {}, env, "VW: listening on");
}

bool report(const char* what, const std::vector<double>& seconds, double goal) {
  for (double s : seconds)
    if (s < 0) {
      std::printf("%s: a run failed\n", what);
      return false;
    }
  std::printf("%s: best %.3f s, median %.3f s, worst %.3f s of %zu runs (goal: at most %.1f s)\n", what,
              best(seconds), median(seconds), worst(seconds), seconds.size(), goal);
  return true;
}

// Peak memory of orvane-cli measure of 3 signals for 2 s, in MB; -1 on failure.
double clientPeakMb(bool record) {
  TempDir dir;
  UdpSimulator sim(dir.path(), 0);
  if (!sim.ok()) return -1;
  std::vector<std::string> args{"-c", sim.config().string(), "measure", "-s", "sim_sine", "-s", "sim_ramp",
                                "-s", "sim_noise", "-t", "2", "-p", "0"};
  if (record) {
    args.push_back("-r");
    args.push_back((dir.path() / "run.rec").string());
  }
  const Finished run = runToEnd(binDir() / "orvane-cli", args, dir.path(), "measure");
  if (run.status != 0) return -1;
  return static_cast<double>(run.peakRssKb) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::filesystem::path dbc = Q7_BENCH_DBC_FILE;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-measure-start - time from \"connected\" to \"measuring\" of orvane-gui --measure\n"
                  "usage: q7-bench-measure-start [--runs N] [--dbc FILE]\n"
                  "  --runs N    starts of each kind (default 5); the best one is the figure\n"
                  "  --dbc FILE  the bus's DBC (default: testdata/dbc/vw_mqb.dbc, 1348 signals)\n"
                  "Needs Xvfb; starts q7-sim, orvane-cli and orvane-gui of this build.\n");
      return 0;
    }
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--dbc" && i + 1 < argc) dbc = argv[++i];
  }

  TempDir logs;
  VirtualDisplay display(logs.path());
  if (!display.ok()) return 1;

  std::vector<double> ecu;
  std::vector<double> bus;
  for (int i = 0; i < runs; ++i) {
    ecu.push_back(ecuStart(display));
    bus.push_back(busStart(display, dbc));
  }
  std::printf("%s at the start\n", loadAverageText().c_str());
  bool ok = report("ECU start, 16 signals of q7-sim on UDP", ecu, kEcuGoalSeconds);
  ok = report(("bus start, " + dbc.filename().string() + " on the virtual CAN bus").c_str(), bus, kBusGoalSeconds) &&
       ok;

  std::vector<double> plain;
  std::vector<double> recorded;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(clientPeakMb(false));
    recorded.push_back(clientPeakMb(true));
    if (plain.back() < 0 || recorded.back() < 0) {
      std::printf("orvane-cli measure: a run failed\n");
      return 1;
    }
  }
  std::printf("orvane-cli measure of 3 signals for 2 s: peak memory %.1f to %.1f MB, with -r %.1f to %.1f MB "
              "(goal: with -r close to without, not the 64 MiB record queue more)\n",
              best(plain), worst(plain), best(recorded), worst(recorded));
  std::printf("%s at the end\n", loadAverageText().c_str());
  return ok ? 0 : 1;
}
