/*
 * Runs the simulated ECU on a 1 ms beat: the tick thread steps the model, lets the slave sample
 * it, and sleeps until the next deadline, while packets reach the slave through the server's
 * callback. Both constructors end in the same member setup; the UDP one adds the guard for a
 * single master. start and stop are paired through running_, which also ends the loop.
 */
#include "sim/Simulator.h"

#include "platform/ThreadName.h"
#include "sim/TickSchedule.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace q7::sim {

namespace {

std::int64_t steadyNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sleeps until the absolute time; a signal does not cut the sleep short.
void sleepUntilNs(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

PacketFunction sendThrough(IPacketServer* server) {
  return [server](const std::uint8_t* data, std::size_t n) { return server->send(data, n); };
}

} // namespace

Simulator::Simulator(SimModel model, UdpServerConfig server, SlaveConfig slave)
    : Simulator(std::move(model), std::make_unique<UdpSlaveServer>(server), slave) {
  udpServer_ = static_cast<UdpSlaveServer*>(server_.get());
  // A second master's requests must not take the first one's answers.
  udpServer_->serveOneMaster({[this] { return SessionView{slave_.isConnected(), slave_.isDaqRunning()}; },
                              [this] { slave_.disconnect(); },
                              [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }});
}

// Members are initialised in declaration order, so server_ already owns the server when slave_
// takes its raw pointer, and it is destroyed after slave_.
Simulator::Simulator(SimModel model, std::unique_ptr<IPacketServer> server, SlaveConfig slave)
    : model_(std::move(model)), server_(std::move(server)), slave_(model_, sendThrough(server_.get()), slave) {}

Simulator::~Simulator() { stop(); }

Result<void> Simulator::start() {
  if (running_) return {};
  auto started = server_->start([this](const std::uint8_t* data, std::size_t n) { slave_.handlePacket(data, n); });
  if (!started) return started;
  // Set before the thread exists, or tickLoop could find it false and end at once.
  running_ = true;
  ticks_ = 0;
  tickThread_ = std::thread([this] { tickLoop(); });
  return {};
}

void Simulator::stop() {
  if (!running_.exchange(false)) return;
  // The ticks end before the server does, so no tick sends through a stopped server.
  if (tickThread_.joinable()) tickThread_.join();
  server_->stop();
}

void Simulator::tickLoop() {
  platform::setThreadName("sim-tick");
  TickSchedule schedule{steadyNowNs()};
  std::uint64_t tick = 0;
  while (running_) {
    SimContext context;
    // Computed from the count rather than summed, so rounding errors do not pile up: tick 1500 is
    // 1.5 s.
    context.time = static_cast<double>(tick) * 0.001;
    context.tick = tick;
    model_.step(context);
    slave_.tick(tick);
    ++tick;
    ticks_.store(tick);
    sleepUntilNs(schedule.advance(steadyNowNs()));
  }
}

} // namespace q7::sim
