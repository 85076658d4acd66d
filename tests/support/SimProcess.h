#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace q7::test {

// q7-sim of the build, started for an end-to-end test and waited for.
class SimProcess {
public:
  // Runs q7-sim with `args` and waits until it reports that it runs ("q7-sim
  // running on ..." or "sending ... DBC message(s)"); started() tells whether
  // it did within the time.
  explicit SimProcess(std::vector<std::string> args, ChildProcess::Options options = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  bool started() const { return !runningLine_.empty(); }
  // The line that reported the start, without its line end.
  const std::string& runningLine() const { return runningLine_; }
  // The UDP port it listens on (with --udp 0 the one the system chose); 0 when not on UDP.
  std::uint16_t udpPort() const;
  // The pseudo terminal of --serial; empty when not on a serial line.
  std::string serialDevice() const;
  // A count of the last statistics line of -v ("dtos", or "ticks" on CAN);
  // 0 before the first line.
  std::uint64_t statistic(const std::string& name) const;
  ChildProcess& process() { return *process_; }
  std::string err() const { return process_->err(); }

private:
  std::unique_ptr<ChildProcess> process_;
  std::string runningLine_;
};

// Q7_PCAN_LIBRARY (the built libq7vcan.so) and Q7_VCAN_DIR (`busDir`), for
// child processes; setVirtualCanBus() sets them for this process too, before
// its first use of the PCAN binding.
std::map<std::string, std::string> virtualCanEnv(const std::filesystem::path& busDir);
void setVirtualCanBus(const std::filesystem::path& busDir);

} // namespace q7::test
