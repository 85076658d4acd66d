#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace q7::test {

// Runs a program of the build (or any program) for an end-to-end test, with
// its standard output and error captured in files. The destructor kills a
// process that is still running.
class ChildProcess {
public:
  struct Options {
    std::map<std::string, std::string> env; // added to the test's environment
    std::optional<std::string> stdinText;   // written to its standard input, then closed
    std::filesystem::path workDir;          // empty: the test's folder
    // Standard output goes to this descriptor (a pipe the test reads) instead
    // of the capture file; out() is then empty. The test closes its copy.
    int stdoutFd = -1;
    // Standard input comes from this descriptor (a pipe whose other end the
    // test holds open) instead of stdinText or /dev/null.
    int stdinFd = -1;
  };

  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args);
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args, Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // The exit code (128 + N when killed by signal N), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until standard output holds the text; false on timeout or exit.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for standard error, where the simulator and the tools log.
  bool waitForErrorOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string out() const;
  std::string err() const;

private:
  void start(const std::filesystem::path& program, const std::vector<std::string>& args, const Options& options);

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::filesystem::path outPath_;
  std::filesystem::path errPath_;
};

// Runs a program to its end; the usual way to test a command-line tool.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
RunResult runProgram(const std::filesystem::path& program, std::vector<std::string> args,
                     ChildProcess::Options options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// How long a run of the program with these arguments (--help, say) takes on
// this machine now: what a bound on the time a program takes to end allows
// for a sanitizer build on a busy machine, beside the wait the bound is about.
// A run that fails or does not end in 60 s fails the calling test.
std::chrono::steady_clock::duration timeOfARun(const std::filesystem::path& program, std::vector<std::string> args);

// A free UDP port on 127.0.0.1 at the moment of the call, below the ports the
// kernel gives to sockets bound to port 0.
int freeUdpPort();

// The processes of a process group that have not ended (zombies have: only
// their parent's wait is left of them).
std::vector<pid_t> liveGroupMembers(pid_t group);

} // namespace q7::test
