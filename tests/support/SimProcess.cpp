/*
 * Starts the simulator as a child process and polls its captured standard error until a complete
 * start line appears. That line is stored once; udpPort() and serialDevice() parse the stored
 * copy, while statistic() searches the error text anew on each call.
 */
#include "tests/support/SimProcess.h"

#include <csignal>
#include <cstdlib>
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
      // Without its line end the line may still be half written, with a port cut short, so the
      // next poll looks again.
      if (end == std::string::npos) continue;
      runningLine_ = err.substr(at, end - at);
      return;
    }
    // Leaving here keeps runningLine_ empty, which is what started() tests.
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
  // The space and "=" bound the name, so "ticks" does not match inside "dticks=5".
  const std::string key = " " + name + "=";
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + key.size()));
}

std::string SimProcess::serialDevice() const {
  const std::string prefix = "q7-sim running on serial port ";
  if (runningLine_.rfind(prefix, 0) != 0) return {};
  const std::string rest = runningLine_.substr(prefix.size());
  // Without a comma find gives npos, and substr then keeps the whole rest.
  return rest.substr(0, rest.find(','));
}

std::map<std::string, std::string> virtualCanEnv(const std::filesystem::path& busDir) {
  return {{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()}, {"Q7_VCAN_DIR", busDir.string()}};
}

void setVirtualCanBus(const std::filesystem::path& busDir) {
  for (const auto& [name, value] : virtualCanEnv(busDir)) ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace q7::test
