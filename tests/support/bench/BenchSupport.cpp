#include "tests/support/bench/BenchSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace q7::bench {

long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

ChildRun runChild(const std::vector<std::string>& args, bool discardOutput) {
  ChildRun run;
  if (args.empty()) return run;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (!discardOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = discardOutput ? open("/dev/null", O_WRONLY) : pipeFds[1];
    dup2(out, STDOUT_FILENO);
    if (discardOutput) dup2(out, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (!discardOutput) {
    close(pipeFds[1]);
    if (pid > 0) {
      char buffer[4096];
      for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
      }
    }
    close(pipeFds[0]);
  }
  // Only a child that was started is waited for, and only that one.
  if (pid < 0) return run;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = wait4(pid, &status, 0, &run.usage);
  } while (waited < 0 && errno == EINTR);
  run.succeeded = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

ChildFigures runDwarfdump(const std::filesystem::path& path) {
  const ChildRun run = runChild({"llvm-dwarfdump", "--debug-info", path.string()}, true);
  if (!run.succeeded) return {};
  return {cpuSeconds(run.usage), static_cast<double>(run.usage.ru_maxrss) * 1024};
}

} // namespace q7::bench
