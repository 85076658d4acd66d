#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace q7::test {

// A full disk, simulated with the file size limit of this process: writes
// beyond `bytes` fail with EFBIG instead of killing the process with SIGXFSZ.
// The old limit and signal handler come back at the end of the scope.
class FileSizeLimit {
public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set; the test should say so and stop.
  bool active() const { return active_; }

private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

} // namespace q7::test
