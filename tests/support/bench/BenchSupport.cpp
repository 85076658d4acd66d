/*
 * Measures this process and its children for the benchmark programs. runChild waits for a program
 * and gathers its output and resource usage, which runDwarfdump turns into processor seconds and
 * peak bytes. SimOnUdp instead keeps its child running and polls the log until the port is known.
 * Failures are reported by value and on standard error, not by exceptions of this code.
 */
#include "tests/support/bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace q7::bench {

long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon makes the field name match in full, not just as the start of a longer one.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    // strtol skips the blanks before the number and stops at the unit: "VmRSS:   5120 kB" gives
    // 5120.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

double cpuSeconds(const rusage& usage) {
  // User and system time are added part by part: 1 s + 2 s and 500000 us + 250000 us give 3.75.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ChildRun runChild(const std::vector<std::string>& args, bool discardOutput, std::chrono::minutes limit) {
  ChildRun run;
  if (args.empty()) return run;
  ChildProcess::Options options;
  if (discardOutput) options.outPath = options.errPath = "/dev/null";
  ChildProcess child(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options);
  const std::optional<int> code = child.wait(limit);
  if (!discardOutput) {
    // Read after the wait, so that the output of a child that ended is complete.
    run.out = child.out();
    std::fputs(child.err().c_str(), stderr);
  }
  if (!code) std::fprintf(stderr, "%s did not end within %lld minutes\n", args[0].c_str(),
                          static_cast<long long>(limit.count()));
  if (const std::optional<rusage> usage = child.usage()) run.usage = *usage;
  // An empty optional does not equal 0, so a run without an exit code counts as failed.
  run.succeeded = code == 0;
  return run;
}

namespace {

ChildProcess::Options logIn(const std::filesystem::path& log) {
  ChildProcess::Options options;
  options.outPath = "/dev/null";
  options.errPath = log;
  return options;
}

std::vector<std::string> simArguments(const std::vector<std::string>& args) {
  // Port 0 lets the system pick a free one, so simulators running at the same time do not collide;
  // the log tells which it was.
  std::vector<std::string> all{"udp", "--udp", "0", "--local"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

} // namespace

SimOnUdp::SimOnUdp(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& log)
    : process_(program, simArguments(args), logIn(log)) {
  // The whole line, so that the port is all there.
  const std::string marker = "q7-sim running on UDP port ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string err = process_.err();
    const std::size_t at = err.find(marker);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::strtoul(err.c_str() + at + marker.size(), nullptr, 10));
      return;
    }
    if (!process_.running() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // port_ keeps its initial 0 here, which is how the caller learns of the failure.
  std::fprintf(stderr, "%s did not start:\n%s", program.c_str(), process_.err().c_str());
}

ChildFigures runDwarfdump(const std::filesystem::path& path) {
  const ChildRun run = runChild({"llvm-dwarfdump", "--debug-info", path.string()}, true);
  if (!run.succeeded) return {};
  // Linux gives ru_maxrss in units of 1024 bytes, hence the factor.
  return {cpuSeconds(run.usage), static_cast<double>(run.usage.ru_maxrss) * 1024};
}

} // namespace q7::bench
