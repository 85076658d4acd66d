// Soak run of a session against q7-sim on UDP: many signals on the 1 ms
// event, recorded, for minutes, with responses dropped by the simulator.
// Reports records, drops, reconnects and peak memory. Not a test: run by hand.
//
//   q7-bench-session-soak [--minutes 10] [--signals 16] [--drop 0.01] [--sim PATH]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessServices.h"
#include "session/Session.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

using namespace q7::session;
using namespace std::chrono_literals;

// Counts records as they arrive at the sink, independently of the writer's own count, so that the
// report can show both.
class CountingSink : public q7::xcp::IDaqRecordSink {
public:
  // Relaxed order is enough, because the counter guards no other data.
  void onRecord(const q7::xcp::DaqRecord&) override { records.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> records{0};
};

class StateLog : public ISessionListener {
public:
  void onStateChanged(SessionState state, const std::string& message) override {
    if (!message.empty()) std::fprintf(stderr, "state %s: %s\n", stateName(state), message.c_str());
    // Stays set once the session has failed, even if a later state is better; it ends the wait in
    // main early and decides the exit code.
    if (state == SessionState::failed) failed = true;
  }
  std::atomic<bool> failed{false};
};

} // namespace

// Returns 0 when the run ended without the session reaching the failed state, 1 when the setup or
// the session failed, and 2 for wrong arguments. The goals in the report are for the reader and do
// not affect the exit code.
int main(int argc, char** argv) {
  double minutes = 10;
  int signals = 16;
  double drop = 0.01;
  std::filesystem::path simPath = q7::platform::executablePath().parent_path() / "q7-sim";
  const auto usage = [&](std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [--minutes N] [--signals N] [--drop P] [--sim PATH]\n"
                 "Measures N signals (default 16) of the q7-sim beside this program (or PATH) for N minutes\n"
                 "(default 10) while it drops a share P of its responses (default 0.01), and prints records,\n"
                 "losses, reconnects and peak memory against their goals.\n",
                 argv[0]);
  };
  // Options come in pairs of name and value, hence the step of two. Help is tested before the
  // value is required, so it works as the last argument. For "--signals 32 --drop", the second
  // round finds no value, prints the usage and returns 2.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      usage(stderr);
      return 2;
    }
    // atof and atoi give 0 for text that is no number, so a mistyped duration leaves the measuring
    // loop without a single round.
    if (option == "--minutes") minutes = std::atof(argv[i + 1]);
    else if (option == "--signals") signals = std::atoi(argv[i + 1]);
    else if (option == "--drop") drop = std::atof(argv[i + 1]);
    else if (option == "--sim") simPath = argv[i + 1];
    else {
      usage(stderr);
      return 2;
    }
  }
  // Declared outside the block below, so that it outlives the simulator and the session, whose
  // files lie in it.
  const q7::bench::TempDir folder;
  const std::filesystem::path& dir = folder.path();

  int exitCode = 1;
  {
    // The simulator gets the A2L path that the session is configured with further down.
    // std::to_string writes six decimals, so a drop share of 0.01 is passed as "0.010000".
    // Declared before the session, the simulator is still there when the session is destroyed.
    q7::bench::SimOnUdp sim(simPath,
                            {"--a2l", (dir / "sim.a2l").string(), "--signals", std::to_string(signals), "--drop",
                             std::to_string(drop)},
                            dir / "sim.log");
    // Port 0 means there is no simulator to connect to.
    if (sim.port() == 0) return 1;
    SessionConfig config;
    config.name = "soak";
    config.a2l = dir / "sim.a2l";
    config.udp.host = "127.0.0.1";
    config.udp.port = sim.port();
    // The dropped responses are meant to cause connection losses, and the run should ride them out
    // for its whole length.
    config.reconnect.policy = ReconnectPolicy::retryForever;
    auto created = createStandaloneSession(config);
    if (!created.ok()) {
      std::fprintf(stderr, "session: %s\n", created.error().text().c_str());
      return 1;
    }
    Session& session = *created.value();
    StateLog states;
    session.setListener(&states);
    if (auto connected = session.connect(); !connected.ok()) {
      std::fprintf(stderr, "connect: %s\n", connected.error().text().c_str());
      return 1;
    }
    CountingSink sink;
    MeasurementOptions options;
    for (int i = 0; i < signals; ++i) {
      char name[32];
      // Signal 7 becomes "sim_signal_0007". The 32 bytes hold the prefix and any int.
      std::snprintf(name, sizeof name, "sim_signal_%04d", i);
      options.signals.push_back(name);
    }
    options.recordingDir = dir / "rec";
    options.recordSink = &sink;
    if (auto started = session.startMeasurement(options); !started.ok()) {
      std::fprintf(stderr, "measure: %s\n", started.error().text().c_str());
      return 1;
    }
    const auto begin = std::chrono::steady_clock::now();
    // The minutes may be a fraction: 0.5 gives 30 s. The cast is needed because a floating-point
    // duration does not convert implicitly to the clock's own ticks.
    const auto end = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double, std::ratio<60>>(minutes));
    while (std::chrono::steady_clock::now() < end && !states.failed) {
      // The end time and the failed flag are looked at only between sleeps, so a run of 0.25
      // minutes lasts two rounds, about 20 s, and a failure is noticed up to 10 s late.
      std::this_thread::sleep_for(10s);
      const SessionStats stats = session.statistics();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      std::fprintf(stderr, "%7.0f s  records %llu  dropped %llu  lost ODTs %llu  reconnects %llu  RSS %ld kB\n",
                   seconds, static_cast<unsigned long long>(sink.records.load()),
                   static_cast<unsigned long long>(stats.writer.recordsDropped),
                   static_cast<unsigned long long>(stats.daq.lostOdts),
                   static_cast<unsigned long long>(stats.reconnects), q7::bench::statusKb("VmRSS"));
    }
    const auto stopped = session.stopMeasurement();
    // Taken after the stop, so the report covers the records that came in up to the end.
    const SessionStats stats = session.statistics();
    // The measured time, not the requested one, is the divisor for the rate, since the loop
    // overshoots and may also end early.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("soak: %.0f s, %d signals on 1 ms, responses dropped with p=%.3f\n", seconds, signals, drop);
    std::printf("records          %llu (%.0f per second; goal: about 1000 per second)\n",
                static_cast<unsigned long long>(sink.records.load()), static_cast<double>(sink.records.load()) / seconds);
    std::printf("records written  %llu, dropped by the writer %llu (goal: 0)\n",
                static_cast<unsigned long long>(stats.writer.recordsWritten),
                static_cast<unsigned long long>(stats.writer.recordsDropped));
    std::printf("lost ODTs        %llu, sequence gaps %llu, missed cycles %llu\n",
                static_cast<unsigned long long>(stats.daq.lostOdts),
                static_cast<unsigned long long>(stats.daq.sequenceGaps),
                static_cast<unsigned long long>(stats.daq.missedCycles));
    std::printf("losses / reconnects %llu / %llu (goal: every loss reconnected; session never failed)\n",
                static_cast<unsigned long long>(stats.connectionLosses),
                static_cast<unsigned long long>(stats.reconnects));
    // VmHWM is the highest resident size so far, while the progress lines show the current one,
    // VmRSS; growth over time shows only in those lines.
    std::printf("peak memory      %ld kB (goal: flat after the first minute)\n", q7::bench::statusKb("VmHWM"));
    std::printf("stop             %s\n", stopped.ok() ? "ok" : stopped.error().text().c_str());
    // states is declared after the session's owner and therefore destroyed before it, so the
    // session must let go of the listener first.
    session.setListener(nullptr);
    exitCode = states.failed ? 1 : 0;
  }
  return exitCode;
}
