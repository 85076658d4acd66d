/*
 * Wraps process-wide and file services of the system: signals, limits, environment, time, files
 * and standard folders. The functions stand alone and mostly report failure by an empty or false
 * result.
 */
#include "platform/ProcessServices.h"

#include "platform/FileCalls.h"
#include "platform/Logger.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace q7::platform {

namespace {
constexpr rlim_t kWantedOpenFiles = 8192;

std::optional<std::string> nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
} // namespace

// Ignored signals stay ignored across exec, so programs started afterwards inherit this.
void ignoreOutputSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void raiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = kWantedOpenFiles;
    // With a hard limit of 4096 the target drops from 8192 to 4096, because a soft limit cannot
    // exceed the hard one.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) wanted = limit.rlim_max;
    // A soft limit already at or above the target is kept, never lowered: 65536 stays 65536.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
      logger()->info("open file limit raised to {}", static_cast<unsigned long long>(wanted));
  });
}

// localtime_r fills the caller's record, so threads do not share a static result. It may have
// written part of it before failing, hence the reset.
std::tm localTime(std::int64_t secondsSinceEpoch) {
  std::tm result{};
  const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
  if (localtime_r(&seconds, &result) == nullptr) result = std::tm{};
  return result;
}

// Replaces an existing value. Call it while no other thread reads the environment.
int setEnv(const char* name, const char* value) { return ::setenv(name, value, 1); }

std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) {
  struct stat info{};
  // Directories, devices and pipes give no size, only regular files do.
  if (fileCalls().stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool flushToDisk(std::FILE* file) {
  // fflush moves the stdio buffer to the kernel first; fsync alone would not see those bytes.
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::fsync(::fileno(file)) == 0;
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // The flags fopen makes of its mode; the descriptor is never inherited.
  const std::string_view how = mode;
  // The '+' may stand anywhere after the first letter: "r+b" and "rb+" both give O_RDWR.
  const bool both = how.find('+') != std::string_view::npos;
  int flags = O_CLOEXEC;
  switch (how.empty() ? '\0' : how[0]) {
  case 'r': flags |= both ? O_RDWR : O_RDONLY; break;
  case 'w': flags |= (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
  case 'a': flags |= (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
  default: errno = EINVAL; return nullptr;
  }
  // With "wx" the open fails when the file already exists.
  if (how.find('x') != std::string_view::npos) flags |= O_EXCL;
  const FileCalls& calls = fileCalls();
  const int fd = calls.open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // Closing may change errno, so the reason fdopen failed is saved and put back for the caller.
    const int errnum = errno;
    calls.close(fd);
    errno = errnum;
  }
  return file;
}

std::filesystem::path appDataDir() {
  if (auto value = nonEmptyEnv("APPDATA")) return std::filesystem::path(*value);
  return {};
}

std::filesystem::path userConfigDir() {
  if (auto value = nonEmptyEnv("APPDATA")) return std::filesystem::path(*value);
  if (auto value = nonEmptyEnv("XDG_CONFIG_HOME")) return std::filesystem::path(*value);
  if (auto value = nonEmptyEnv("HOME")) return std::filesystem::path(*value) / ".config";
  // The error_code overload keeps a failure from throwing; the result is then an empty path.
  std::error_code ignored;
  return std::filesystem::current_path(ignored);
}

std::filesystem::path executablePath() {
  std::error_code error;
  // On Linux this link names the running program's file; when it cannot be read the result is
  // empty.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

} // namespace q7::platform
