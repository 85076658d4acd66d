/*
 * Runs a q7-sim child process on UDP, virtual CAN or a pseudo terminal and builds the session
 * configuration that reaches it. The constructor assembles the argument list, starts the simulator
 * and then fills in the configuration, because a UDP port chosen by the system is known only once
 * it runs. Restarts reuse the stored arguments, so an existing session configuration stays valid.
 * The recorder keeps a session's callbacks under one mutex for tests to query or wait on.
 */
#include "session/tests/SimLink.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace q7::session::test {

// The names become gtest parameter suffixes, so they may hold only letters, digits and
// underscores.
const char* linkName(Link link) {
  switch (link) {
    case Link::udp: return "Udp";
    case Link::can: return "Can";
    case Link::serial: return "Serial";
  }
  return "?";
}

SimLink::SimLink(Link link, const std::filesystem::path& dir, std::vector<std::string> extraArgs, int udpPort)
    : link_(link), dir_(dir) {
  const std::string a2l = (dir / "sim.a2l").string();
  switch (link) {
    case Link::udp:
      // The port must stay at index 2, where restart() overwrites it.
      args_ = {"udp", "--udp", std::to_string(udpPort), "--local"};
      break;
    case Link::can:
      q7::test::setVirtualCanBus(dir / "bus");
      ::setenv("Q7_VCAN_TAP", (dir / "tap.log").c_str(), 1);
      args_ = {"PCAN_USBBUS1", "-b", "500000"};
      break;
    case Link::serial:
      args_ = {"serial", "--serial", (dir / "tty").string(), "--status-ms", "100"};
      break;
  }
  args_.insert(args_.end(), {"--a2l", a2l});
  args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
  start();
  config_.name = "sim";
  config_.a2l = a2l;
  config_.xcp.timeoutsMs = std::array<std::uint16_t, 7>{200, 200, 200, 200, 200, 200, 20};
  switch (link) {
    case Link::udp:
      config_.udp.host = "127.0.0.1";
      config_.udp.port = started() ? sim_->udpPort() : 0;
      break;
    case Link::can: config_.can.interface = "PCAN_USBBUS1"; break;
    case Link::serial:
      config_.serial.port = (dir / "tty").string();
      config_.serial.resetDelayMs = 0;
      break;
  }
}

void SimLink::start() {
  q7::test::ChildProcess::Options options;
  if (link_ == Link::can) options.env = q7::test::virtualCanEnv(dir_ / "bus");
  sim_ = std::make_unique<q7::test::SimProcess>(args_, options);
}

bool SimLink::restart() {
  if (sim_) {
    // Killing alone is not enough: wait() lets the old process end before its successor claims the
    // same port or terminal path.
    sim_->process().signal(SIGKILL);
    (void)sim_->process().wait();
  }
  // The same port again, so that the session finds it.
  if (link_ == Link::udp) args_[2] = std::to_string(config_.udp.port.value_or(0));
  start();
  return started();
}

bool SimLink::restartWith(const std::string& option, const std::string& value) {
  const auto found = std::find(args_.begin(), args_.end(), option);
  // An option in last place has no value to replace; the running simulator is then left alone.
  if (found == args_.end() || found + 1 == args_.end()) return false;
  *(found + 1) = value;
  return restart();
}

std::string SimLink::tap() const {
  std::error_code ec;
  // Before any frame is logged the file may not exist, which counts as an empty tap.
  if (!std::filesystem::exists(dir_ / "tap.log", ec)) return {};
  return q7::test::readFile(dir_ / "tap.log");
}

void StateRecorder::onStateChanged(SessionState state, const std::string& message) {
  std::lock_guard lock(mutex_);
  changes_.emplace_back(state, message);
}

void StateRecorder::onWarning(const std::string& message) {
  std::lock_guard lock(mutex_);
  warnings_.push_back(message);
}

std::vector<std::string> StateRecorder::warnings() const {
  std::lock_guard lock(mutex_);
  return warnings_;
}

std::vector<std::pair<SessionState, std::string>> StateRecorder::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// Searches the whole history, so a change recorded before the call matches at once. An empty
// prefix matches any message.
bool StateRecorder::waitFor(SessionState state, const std::string& messagePrefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& [s, message] : changes())
      if (s == state && message.rfind(messagePrefix, 0) == 0) return true;
    // Checked after the search, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace q7::session::test
