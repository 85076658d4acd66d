// CPU time per frame of the workbench with a scope of 16 signals: over a
// recording of 1e8 records (a still view, and one fetched anew every frame),
// and while a recording of 16 groups every 1 ms grows under a following
// scope. The App runs in an ImGui context without a window, as the headless
// tests drive it. Run from a Release build; the recordings go to /dev/shm
// (tmpfs) unless a folder is given, and are removed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "platform/SteadyClock.h"
#include "storage/Recording.h"
#include "storage/RecordingWriter.h"
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/shell/App.h"

namespace {

using namespace q7;

constexpr int kSignals = 16;
constexpr std::uint64_t kRecords = 100'000'000;
constexpr std::int64_t kStartNs = 1'000'000'000;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

storage::RecordingInfo sixteenGroups(std::int64_t startNs, std::int64_t cycleNs) {
  storage::RecordingInfo info;
  info.source = "scope benchmark";
  info.startHostNs = startNs;
  for (int g = 0; g < kSignals; ++g) {
    storage::GroupInfo group;
    group.name = "g" + std::to_string(g);
    group.ecu = "BENCH";
    group.cycleNs = cycleNs;
    group.recordSize = 4;
    storage::SignalInfo signal;
    signal.name = "s" + std::to_string(g);
    signal.type = a2l::DataType::FLOAT32_IEEE;
    signal.conversion.unit = g % 2 ? "V" : "A";
    group.signals = {signal};
    info.groups.push_back(group);
  }
  return info;
}

float valueAt(int group, std::uint64_t i) {
  return static_cast<float>(std::sin(static_cast<double>(i) * 1e-4 * (group + 1)) * (group + 1));
}

// 1e8 records in all, one every 1 ms in each of the 16 groups.
bool writeLarge(const std::filesystem::path& dir) {
  storage::WriterOptions options;
  options.queueBytes = std::uint64_t{1} << 26;
  auto writer = storage::RecordingWriter::create(dir, sixteenGroups(kStartNs, 1'000'000), options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return false;
  }
  for (std::uint64_t i = 0; i < kRecords / kSignals; ++i) {
    for (int g = 0; g < kSignals; ++g) {
      const float value = valueAt(g, i);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
      while (!writer.value()->push(static_cast<std::uint16_t>(g), kStartNs + static_cast<std::int64_t>(i) * 1'000'000,
                                   {bytes, 4}))
        std::this_thread::yield();
    }
  }
  return writer.value()->close().ok();
}

// The App in a window-less ImGui context, its first scope showing the 16 signals.
class Workbench {
public:
  explicit Workbench(const std::filesystem::path& dir) {
    gui::AppOptions options;
    options.settingsFile = dir / "settings.json";
    app_ = std::make_unique<gui::App>(options);
    frame();
  }
  gui::App& app() { return *app_; }
  gui::App::DisplayState& scope() { return app_->displays.front(); }
  void showSignals(bool show) {
    scope().signals.clear();
    if (show)
      for (int g = 0; g < kSignals; ++g) scope().signals.push_back("BENCH:s" + std::to_string(g));
    scope().seriesWidth = 0;
  }
  // CPU time of the GUI thread for one whole frame, in ms.
  double frame() {
    const double start = threadCpuMs();
    app_->applyPendingLayout();
    imgui_.newFrame();
    app_->frame();
    imgui_.endFrame();
    return threadCpuMs() - start;
  }

private:
  test::HeadlessImGui imgui_; // first: the App draws into it until its end
  std::unique_ptr<gui::App> app_;
};

struct Figures {
  double mean = 0;
  double max = 0;
};

Figures figures(const std::vector<double>& ms) {
  Figures f;
  for (double m : ms) {
    f.mean += m;
    f.max = std::max(f.max, m);
  }
  f.mean /= static_cast<double>(ms.size());
  return f;
}

// Frames with the given step before each; the first few are left out (fit, first fetch).
template <class Step>
Figures run(Workbench& bench, int frames, Step step) {
  std::vector<double> ms;
  for (int i = 0; i < frames + 5; ++i) {
    step(i);
    const double t = bench.frame();
    if (i >= 5) ms.push_back(t);
  }
  return figures(ms);
}

void benchRecorded(const std::filesystem::path& dir) {
  const auto writeStart = std::chrono::steady_clock::now();
  if (!writeLarge(dir / "large.rec")) return;
  std::printf("wrote %llu records (16 groups every 1 ms) in %.1f s\n", static_cast<unsigned long long>(kRecords),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count());
  Workbench bench(dir);
  bench.app().openRecording(dir / "large.rec");
  gui::App::DisplayState& scope = bench.scope();
  const double span = static_cast<double>(kRecords / kSignals) * 1e-3;

  bench.showSignals(false);
  const Figures empty = run(bench, 200, [](int) {});
  bench.showSignals(true);
  scope.fitRequest = true;
  const Figures still = run(bench, 200, [](int) {});
  // A view of a third of the recording, moved a little every frame: 16 envelopes fetched each frame.
  const Figures panned = run(bench, 200, [&](int i) {
    scope.pendingFrom = span / 3 + i * 0.5;
    scope.pendingTo = 2 * span / 3 + i * 0.5;
    scope.pendingRangeSet = true;
  });
  // The recording's own part of a fetch: the 16 envelope queries alone.
  std::vector<double> queries;
  for (int i = 0; i < 50; ++i) {
    const double t0 = threadCpuMs();
    for (int g = 0; g < kSignals; ++g) {
      const auto from = kStartNs + static_cast<std::int64_t>((span / 3 + i * 0.5) * 1e9);
      const auto to = kStartNs + static_cast<std::int64_t>((2 * span / 3 + i * 0.5) * 1e9);
      (void)bench.app().recording->envelope(storage::SignalRef(static_cast<std::uint16_t>(g), 0), from, to,
                                            scope.seriesWidth);
    }
    queries.push_back(threadCpuMs() - t0);
  }
  const Figures envelopes = figures(queries);
  std::printf("frame CPU, scope without signals: mean %.2f ms, max %.2f ms\n", empty.mean, empty.max);
  std::printf("frame CPU, 16 signals over 1e8 records, view kept: mean %.2f ms, max %.2f ms\n", still.mean,
              still.max);
  std::printf("frame CPU, 16 signals over 1e8 records, fetched every frame (%u columns): mean %.2f ms, "
              "max %.2f ms\n",
              scope.seriesWidth, panned.mean, panned.max);
  std::printf("of which the 16 envelope queries of the recording: mean %.2f ms, max %.2f ms\n", envelopes.mean,
              envelopes.max);
  std::printf("scope's share of a frame that fetches: %.2f ms (goal: under 5 ms)\n", panned.mean - empty.mean);
}

// A recording of 16 groups every 1 ms written while the scope follows it at 60 frames per second.
void benchLive(const std::filesystem::path& dir) {
  const std::int64_t start = platform::steadyNs();
  storage::WriterOptions options;
  auto writer = storage::RecordingWriter::create(dir / "live.rec", sixteenGroups(start, 1'000'000), options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return;
  }
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::uint64_t i = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      const std::int64_t now = platform::steadyNs();
      for (int g = 0; g < kSignals; ++g) {
        const float value = valueAt(g, i);
        writer.value()->push(static_cast<std::uint16_t>(g), now, {reinterpret_cast<const std::uint8_t*>(&value), 4});
      }
      ++i;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Workbench bench(dir);
  gui::App& app = bench.app();
  app.openRecording(dir / "live.rec");
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.measuring = true; // else the frame ends the live view at once
  }
  app.worker.waitIdle(); // a poll in flight would clear the flag at its end
  app.pollPending.store(true); // nor may a poll publish the idle workspace's state
  app.liveRecording = true;
  bench.showSignals(true);
  bench.scope().follow = true;
  bench.scope().cursor = true;
  std::vector<double> ms;
  int late = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    next += std::chrono::microseconds(16667);
    const double t = bench.frame();
    if (i >= 5) ms.push_back(t);
    if (std::chrono::steady_clock::now() > next) ++late;
    std::this_thread::sleep_until(next);
  }
  stop = true;
  producer.join();
  (void)writer.value()->close();
  const Figures live = figures(ms);
  std::printf("frame CPU while 16 groups grow every 1 ms under a following scope with cursor: mean %.2f ms, "
              "max %.2f ms; %d of 300 frames missed 60 Hz (goal: none, the display rate held)\n",
              live.mean, live.max, late);
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [FOLDER]\n"
                "Writes recordings into FOLDER (default /dev/shm) and prints the workbench's CPU time per frame\n"
                "with a scope of 16 signals over 1e8 records and over a growing recording; removes them.\n",
                argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argc > 1 ? argv[1] : "/dev/shm";
  const std::filesystem::path dir = base / ("q7-bench-scope-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  benchLive(dir);
  benchRecorded(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
