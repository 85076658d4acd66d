// The memory of orvane-gui through a long measurement: q7-sim on loopback
// UDP, 17 signals on its 1 ms event shown in a following scope and a values
// display, recorded as every measurement is, in a 1600x950 window on an X
// server of its own (Xvfb). Every few seconds the workbench's anonymous
// resident memory (what the program itself holds, not the mapped files of the
// recording) is printed beside the size of the recording. The figure is how
// much the anonymous memory grew from the end of the first minute to the end
// of the run; memory that stays flat grows by no more than noise, however
// long the run, while a copy of the recording grows with it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workbench/project/ProjectFile.h"
#include "workbench/shell/bench/BenchPrograms.h"

namespace {

using namespace q7::bench;

constexpr double kGoalMb = 5.0;
constexpr int kExtraSimSignals = 10; // with the default model's 7: 17 signals
constexpr double kFirstMinute = 60.0;

// A field of /proc/PID/status in kB ("RssAnon:", "RssFile:").
std::optional<long long> statusKb(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size(), field) == 0) return std::atoll(line.c_str() + field.size());
  return std::nullopt;
}

// Bytes of all files below the folder.
std::uintmax_t folderBytes(const std::filesystem::path& folder) {
  std::error_code error;
  std::uintmax_t bytes = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const std::uintmax_t size = it->file_size(sizeError);
      if (!sizeError) bytes += size;
    }
  }
  return bytes;
}

// One page with a scope and a values display of every signal, each signal
// measured on the simulator's 1 ms event (channel 0).
bool writeProject(const std::filesystem::path& path, const std::vector<std::string>& signals) {
  q7::gui::Project project;
  project.pages = {q7::gui::PageConfig{0, "Page 1", ""}};
  q7::gui::DisplayConfig scope;
  scope.title = "Scope 1";
  scope.signals = signals;
  q7::gui::DisplayConfig values;
  values.kind = q7::gui::DisplayKind::Numeric;
  values.title = "Values 1";
  values.id = 1;
  values.signals = signals;
  project.displays = {scope, values};
  for (const std::string& name : signals) project.events[name] = 0;
  return q7::gui::writeProject(path, project).ok();
}

struct Point {
  double seconds = 0;
  double anonMb = 0;
};

} // namespace

int main(int argc, char** argv) {
  double minutes = 10;
  double every = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-gui-memory - anonymous resident memory of orvane-gui while it measures\n"
                  "usage: q7-bench-gui-memory [--minutes M] [--every S]\n"
                  "  --minutes M  length of the measurement (default 10)\n"
                  "  --every S    seconds between two samples (default 10)\n"
                  "Measures 17 signals of q7-sim at 1 ms with a following scope, 1600x950 on Xvfb;\n"
                  "needs Xvfb, starts q7-sim, orvane-cli and orvane-gui of this build.\n");
      return 0;
    }
    if (arg == "--minutes" && i + 1 < argc) minutes = std::max(1.5, std::atof(argv[++i]));
    else if (arg == "--every" && i + 1 < argc) every = std::max(1.0, std::atof(argv[++i]));
  }

  TempDir dir;
  VirtualDisplay display(dir.path());
  if (!display.ok()) return 1;
  UdpSimulator sim(dir.path(), kExtraSimSignals);
  const std::vector<std::string> signals = simulatorSignals(kExtraSimSignals);
  const std::filesystem::path projectPath = dir.path() / "bench.q7p";
  if (!sim.ok() || !writeProject(projectPath, signals)) return 1;
  std::printf("%s at the start\n", loadAverageText().c_str());
  Program gui(binDir() / "orvane-gui",
              {"--settings", (dir.path() / "settings.json").string(), "-P", projectPath.string(), "-c",
               sim.config().string(), "--measure"},
              Environment{{"DISPLAY", display.name()}}, dir.path(), "gui");
  if (!gui.waitForErr("measuring - ", std::chrono::seconds(120))) {
    std::fprintf(stderr, "orvane-gui did not start measuring:\n%s\n", gui.err().c_str());
    return 1;
  }
  std::printf("measuring %zu signals at 1 ms for %.1f min, a sample every %.0f s\n", signals.size(), minutes, every);
  std::printf("%8s %12s %12s %14s\n", "time [s]", "anon [MB]", "file [MB]", "recording [MB]");

  const auto start = std::chrono::steady_clock::now();
  std::vector<Point> points;
  for (int n = 0;; ++n) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(n * every));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!gui.running()) {
      std::fprintf(stderr, "orvane-gui ended:\n%s\n", gui.err().c_str());
      return 1;
    }
    const auto anon = statusKb(gui.pid(), "RssAnon:");
    const auto file = statusKb(gui.pid(), "RssFile:");
    if (!anon || !file) return 1;
    const double recordingMb = static_cast<double>(folderBytes(dir.path() / "recordings")) / 1e6;
    std::printf("%8.0f %12.1f %12.1f %14.1f\n", seconds, *anon / 1024.0, *file / 1024.0, recordingMb);
    std::fflush(stdout);
    points.push_back({seconds, *anon / 1024.0});
    if (seconds >= minutes * 60) break;
  }
  if (gui.err().find("measuring - ") == std::string::npos) return 1;

  // The first sample at or after one minute, and the last.
  const auto base = std::find_if(points.begin(), points.end(), [](const Point& p) { return p.seconds >= kFirstMinute; });
  if (base == points.end() || base == points.end() - 1) return 1;
  const Point& last = points.back();
  double peak = base->anonMb;
  for (auto it = base; it != points.end(); ++it) peak = std::max(peak, it->anonMb);
  const double grown = last.anonMb - base->anonMb;
  const double perMinute = grown / ((last.seconds - base->seconds) / 60.0);
  std::printf("anonymous memory after the first minute: %+.1f MB over %.1f min (%+.2f MB/min, highest %+.1f MB), "
              "%+.1f MB in 9 min at that rate (goal: below %.0f MB in total, whatever the run length)\n",
              grown, (last.seconds - base->seconds) / 60.0, perMinute, peak - base->anonMb, perMinute * 9.0, kGoalMb);
  std::printf("%s at the end\n", loadAverageText().c_str());
  return 0;
}
