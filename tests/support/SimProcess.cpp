#include "tests/support/SimProcess.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TestEnv.h"

namespace q7::test {

SimProcess::SimProcess(std::vector<std::string> args, ChildProcess::Options options,
                       std::chrono::milliseconds timeout)
    : process_(std::make_unique<ChildProcess>(binDir() / "q7-sim", std::move(args), std::move(options))) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string err = process_->err();
    for (const char* marker : {"q7-sim running on ", "sending "}) {
      const auto at = err.find(marker);
      if (at == std::string::npos) continue;
      const auto end = err.find('\n', at);
      if (end == std::string::npos) continue;
      runningLine_ = err.substr(at, end - at);
      return;
    }
    if (!process_->running() || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uint16_t SimProcess::udpPort() const {
  const std::string prefix = "q7-sim running on UDP port ";
  if (runningLine_.rfind(prefix, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoul(runningLine_.substr(prefix.size())));
}

std::uint64_t SimProcess::statistic(const std::string& name) const {
  const std::string text = process_->err();
  const std::string key = " " + name + "=";
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + key.size()));
}

namespace {

// Whether the process is stopped by a signal (state T in /proc).
bool isStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // pid (comm) state ...: comm may hold spaces and parentheses.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

} // namespace

bool SimProcess::holdWhileCounting(ChildProcess& held, const std::string& name, std::uint64_t more,
                                   std::chrono::milliseconds longest) {
  const auto deadline = std::chrono::steady_clock::now() + longest;
  const auto waitFor = [&deadline](const auto& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  held.signal(SIGSTOP);
  // Counted from the first statistics line printed once the receiver is
  // stopped: an older line, or a signal not yet taken, would count what
  // the receiver still read into the hold, which a busy machine makes long.
  const std::string key = " " + name + "=";
  std::uint64_t before = 0;
  const auto lineAfter = [&](std::size_t seen) {
    const std::string text = err();
    const std::size_t at = text.find(key, seen);
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    before = std::stoull(text.substr(at + key.size()));
    return true;
  };
  bool counted = waitFor([&] { return isStopped(held.pid()); });
  if (counted) {
    const std::size_t seen = err().size();
    counted = waitFor([&] { return lineAfter(seen); }) && waitFor([&] { return statistic(name) >= before + more; });
  }
  held.signal(SIGCONT);
  return counted;
}

std::string SimProcess::serialDevice() const {
  const std::string prefix = "q7-sim running on serial port ";
  if (runningLine_.rfind(prefix, 0) != 0) return {};
  const std::string rest = runningLine_.substr(prefix.size());
  return rest.substr(0, rest.find(','));
}

std::map<std::string, std::string> virtualCanEnv(const std::filesystem::path& busDir) {
  return {{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()}, {"Q7_VCAN_DIR", busDir.string()}};
}

void setVirtualCanBus(const std::filesystem::path& busDir) {
  for (const auto& [name, value] : virtualCanEnv(busDir)) ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace q7::test
