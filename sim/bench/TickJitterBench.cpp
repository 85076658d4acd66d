// Tick jitter of the simulator: a DAQ list on the "1ms" event of the default
// model sends one DTO per tick; the time between DTOs, taken as the tick
// thread hands them to the server, shows how far each tick lies from its
// 1 ms period. Run from a Release build on an otherwise idle machine.
//
//   q7-bench-sim-jitter [SECONDS]   default 10
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <time.h>
#include <thread>
#include <vector>

#include "platform/SteadyClock.h"
#include "sim/Simulator.h"
#include "xcp/PacketCodec.h"

namespace {

namespace sim = q7::sim;
namespace xcp = q7::xcp;

constexpr double kGoalP99Us = 100;    // deviation from the 1 ms period
constexpr double kGoalMedianUs = 20;

// Keeps the time of every DTO; responses go nowhere.
class TimingServer : public sim::IPacketServer {
public:
  explicit TimingServer(std::size_t capacity) : times_(capacity) {}
  q7::Result<void> start(sim::PacketCallback onPacket) override {
    onPacket_ = std::move(onPacket);
    return {};
  }
  void stop() override {}
  bool send(const std::uint8_t* data, std::size_t n) override {
    if (n > 0 && data[0] < xcp::pidServiceRequest) {
      const std::size_t i = count_.load(std::memory_order_relaxed);
      if (i < times_.size()) {
        times_[i] = q7::platform::steadyNs();
        count_.store(i + 1, std::memory_order_release);
      }
    } else if (n > 0 && data[0] == xcp::pidError) {
      ++errors;
    }
    return true;
  }
  void command(const xcp::Cto& packet) { onPacket_(packet.data.data(), packet.length); }
  std::vector<std::int64_t> times() const {
    return {times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(count_.load(std::memory_order_acquire))};
  }
  std::atomic<int> errors{0};

private:
  sim::PacketCallback onPacket_;
  std::vector<std::int64_t> times_;
  std::atomic<std::size_t> count_{0};
};

double percentile(const std::vector<double>& sorted, double p) {
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

// Sorted deviations of consecutive times from the 1 ms period, in us.
std::vector<double> deviationsUs(const std::vector<std::int64_t>& times) {
  std::vector<double> deviations;
  for (std::size_t i = 1; i < times.size(); ++i)
    deviations.push_back(std::abs(static_cast<double>(times[i] - times[i - 1]) / 1e3 - 1000.0));
  std::sort(deviations.begin(), deviations.end());
  return deviations;
}

// What the machine itself gives: a bare loop sleeping to absolute 1 ms
// deadlines, as the tick thread does, without any work.
std::vector<double> sleepLoopDeviationsUs(double seconds) {
  std::vector<std::int64_t> times;
  std::int64_t deadline = q7::platform::steadyNs();
  for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * 1000); ++i) {
    deadline += 1'000'000;
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    times.push_back(q7::platform::steadyNs());
  }
  return deviationsUs(times);
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [SECONDS]\n"
                "Runs the simulator's \"1ms\" event for SECONDS (default 10) and prints how far the\n"
                "ticks lie from their 1 ms period. Run on an otherwise idle machine.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  sim::SimModel model = sim::SimModel::createDefault({});
  std::uint16_t event = 0xFFFF;
  for (std::size_t i = 0; i < model.events().size(); ++i)
    if (model.events()[i].name == "1ms") event = static_cast<std::uint16_t>(i);
  if (event == 0xFFFF) {
    std::fprintf(stderr, "the default model has no \"1ms\" event\n");
    return 1;
  }
  const std::uint32_t address = model.signals().empty() ? 0x10000 : model.signals().front().address;

  auto server = std::make_unique<TimingServer>(static_cast<std::size_t>(seconds * 1000 * 2 + 1000));
  TimingServer* timing = server.get();
  sim::SlaveConfig config;
  config.maxCto = 255;
  config.maxDto = 1024;
  sim::Simulator simulator(std::move(model), std::move(server), config);
  if (auto started = simulator.start(); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  timing->command(xcp::encodeConnect(0));
  timing->command(xcp::encodeFreeDaq());
  timing->command(xcp::encodeAllocDaq(1, false));
  timing->command(xcp::encodeAllocOdt(0, 1, false));
  timing->command(xcp::encodeAllocOdtEntry(0, 0, 1, false));
  timing->command(xcp::encodeSetDaqPtr(0, 0, 0, false));
  timing->command(xcp::encodeWriteDaq(0xFF, 4, {address, 0}, false));
  timing->command(xcp::encodeSetDaqListMode(0x10, 0, event, 1, 0, false));
  timing->command(xcp::encodeStartStopDaqList(2, 0, false));
  timing->command(xcp::encodeStartStopSynch(1));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  timing->command(xcp::encodeStartStopSynch(0));
  simulator.stop();
  if (timing->errors.load() != 0) {
    std::fprintf(stderr, "the simulator refused %d DAQ commands\n", timing->errors.load());
    return 1;
  }

  const std::vector<std::int64_t> times = timing->times();
  if (times.size() < 100) {
    std::fprintf(stderr, "only %zu DTOs in %.1f s\n", times.size(), seconds);
    return 1;
  }
  const std::vector<double> deviations = deviationsUs(times);
  const double worst = deviations.back();
  const double expected = seconds * 1000;
  std::printf("simulator 1 ms tick over %.0f s (%zu ticks, %.1f%% of the expected): deviation median %.1f us "
              "(goal: under %.0f us), 99%% %.1f us (goal: under %.0f us), 99.9%% %.1f us, max %.0f us\n",
              seconds, times.size(), 100.0 * static_cast<double>(times.size()) / expected,
              percentile(deviations, 0.5), kGoalMedianUs, percentile(deviations, 0.99), kGoalP99Us,
              percentile(deviations, 0.999), worst);
  const std::vector<double> floor = sleepLoopDeviationsUs(std::min(seconds, 3.0));
  std::printf("  this machine's floor under those goals, a bare 1 ms sleep loop: deviation median %.1f us, 99%% %.1f us, 99.9%% %.1f us, "
              "max %.0f us\n",
              percentile(floor, 0.5), percentile(floor, 0.99), percentile(floor, 0.999), floor.back());
  return 0;
}
