/*
 * Runs a command through xvfb-run and repeats it while its error output shows a display problem.
 */
#include "tests/support/XvfbRun.h"

namespace q7::test {

RunResult runUnderXvfb(const std::vector<std::string>& command, const ChildProcess::Options& options,
                       std::chrono::milliseconds timeout) {
  std::vector<std::string> all{"-a", "-s", "-screen 0 1920x1080x24"};
  all.insert(all.end(), command.begin(), command.end());
  RunResult run;
  // Each attempt gets the full timeout, and the fourth result is returned even if it shows such a
  // problem again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    run = runProgram("/usr/bin/xvfb-run", all, options, timeout);
    if (run.err.find("Xvfb failed to start") == std::string::npos &&
        run.err.find("problem while cleaning up temporary directory") == std::string::npos &&
        run.err.find("Failed to open display") == std::string::npos)
      break;
  }
  return run;
}

} // namespace q7::test
