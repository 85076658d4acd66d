/*
 * Makes per-process temporary folders and clears away those whose creator has ended. The process
 * id in the folder name links the two halves: makeTempDir writes it, creatorOf reads it back, and
 * hasEnded asks the system about it. TempDir ties one such folder to an object's lifetime.
 */
#include "tests/support/TempDir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace q7::test {

namespace {

constexpr std::size_t kMkdtempSuffix = 6; // the XXXXXX mkdtemp fills

// The process id in "PREFIX-<pid>-XXXXXX", or 0 for any other name.
pid_t creatorOf(std::string_view name, std::string_view prefix) {
  // The dash right after the prefix keeps "q7test" from claiming a folder such as
  // "q7test2-4711-a1B2c3".
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return 0;
  name.remove_prefix(prefix.size() + 1);
  const std::size_t dash = name.find('-');
  // For "4711-a1B2c3" the dash is at 4 and 11 - 4 - 1 = 6 characters follow, as mkdtemp leaves
  // them.
  if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != kMkdtempSuffix) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  // All characters up to the dash must be digits of the number; kill() would take 0 or a negative
  // id for a process group.
  if (error != std::errc{} || end != name.data() + dash || pid <= 0) return 0;
  return pid;
}

// Only "no such process" tells that the creator is gone: a process of
// another user (EPERM) lives.
bool hasEnded(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

std::size_t removeFoldersOfEndedProcesses(const std::filesystem::path& parent, std::string_view prefix) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& folder = it->path();
    const pid_t creator = creatorOf(folder.filename().string(), prefix);
    struct stat status {};
    // lstat looks at a link itself and not at its target, so a link fails the directory test
    // below.
    if (creator == 0 || ::lstat(folder.c_str(), &status) != 0) continue;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || !hasEnded(creator)) continue;
    std::error_code ignored;
    if (std::filesystem::remove_all(folder, ignored) > 0) ++removed;
  }
  return removed;
}

std::filesystem::path makeTempDir(std::string_view prefix) {
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  {
    static std::mutex sweptMutex;
    static std::set<std::string, std::less<>> swept;
    std::lock_guard lock(sweptMutex);
    // insert reports true once per prefix; the lock is held during the sweep, so another thread's
    // first call waits for it.
    if (swept.insert(std::string(prefix)).second) removeFoldersOfEndedProcesses(parent, prefix);
  }
  std::string pattern = (parent / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters inside pattern, which is then the path returned.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempDir::TempDir() : path_(makeTempDir("q7test")) {}

TempDir::~TempDir() {
  // The overload with an error code does not report a failed removal by throwing, which would end
  // the program in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace q7::test
