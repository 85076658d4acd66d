/*
 * Builds a table of file calls whose entries first ask the live FileCallFaults object whether to
 * fail, and otherwise pass the call on to the system. The entries capture nothing, so they reach
 * the object through `active`; while that is null they only forward. Each entry goes through
 * fails() to decide(), which notes the call and picks the errno. The object also keeps the path
 * behind each open descriptor, since calls on a descriptor carry no name. One mutex guards its
 * lists and is not held while the real call runs.
 */
#include "tests/support/FileCallFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace q7::test {

namespace {

std::atomic<FileCallFaults*> active{nullptr};

const platform::FileCalls& real() { return platform::systemFileCalls(); }

// Whether the call on that file fails; errno is set when it does.
bool fails(std::string_view call, const std::filesystem::path& path) {
  FileCallFaults* faults = active.load();
  if (faults == nullptr) return false;
  const int errnum = faults->decide(call, path);
  if (errnum == 0) return false;
  errno = errnum;
  return true;
}

std::filesystem::path pathOf(int fd) {
  FileCallFaults* faults = active.load();
  return faults != nullptr ? faults->pathOf(fd) : std::filesystem::path();
}

platform::FileCalls faultyCalls() {
  return {
      .open = [](const char* path, int flags, mode_t mode) {
        if (fails("open", path)) return -1;
        const int fd = real().open(path, flags, mode);
        // Noted only once the system has given a descriptor: an open that fails stands in calls()
        // but adds nothing to the open list.
        if (FileCallFaults* faults = active.load(); faults != nullptr && fd >= 0) faults->opened(fd, path);
        return fd;
      },
      .close = [](int fd) {
        const bool failed = fails("close", pathOf(fd));
        // Kept because the real close below may overwrite errno; used only when `failed` is true.
        const int errnum = errno;
        // Forgotten before the real close: once that frees the number, another thread may open a
        // file under it, and a later erase would drop the new entry.
        if (FileCallFaults* faults = active.load()) faults->closed(fd);
        // A failed close still frees the descriptor, as the system's does.
        const int result = real().close(fd);
        if (!failed) return result;
        errno = errnum;
        return -1;
      },
      .read = [](int fd, void* buffer, size_t size) -> ssize_t {
        return fails("read", pathOf(fd)) ? -1 : real().read(fd, buffer, size);
      },
      .pread = [](int fd, void* buffer, size_t size, off_t offset) -> ssize_t {
        // Looked up once, before the read, so that the fault decision and the byte count use the
        // same path.
        const std::filesystem::path path = pathOf(fd);
        if (fails("pread", path)) return -1;
        const ssize_t got = real().pread(fd, buffer, size, offset);
        if (FileCallFaults* faults = active.load(); faults != nullptr && got > 0)
          faults->readFrom(path, static_cast<std::uint64_t>(got));
        return got;
      },
      .write = [](int fd, const void* data, size_t size) -> ssize_t {
        return fails("write", pathOf(fd)) ? -1 : real().write(fd, data, size);
      },
      .fsync = [](int fd) { return fails("fsync", pathOf(fd)) ? -1 : real().fsync(fd); },
      .ftruncate = [](int fd, off_t size) { return fails("ftruncate", pathOf(fd)) ? -1 : real().ftruncate(fd, size); },
      .fchmod = [](int fd, mode_t mode) { return fails("fchmod", pathOf(fd)) ? -1 : real().fchmod(fd, mode); },
      .stat = [](const char* path, struct stat* info) { return fails("stat", path) ? -1 : real().stat(path, info); },
      .fstat = [](int fd, struct stat* info) { return fails("fstat", pathOf(fd)) ? -1 : real().fstat(fd, info); },
      .rename = [](const char* from, const char* to) { return fails("rename", from) ? -1 : real().rename(from, to); },
      .renameat2 = [](const char* from, const char* to, unsigned int flags) {
        return fails("renameat2", from) ? -1 : real().renameat2(from, to, flags);
      },
      .link = [](const char* from, const char* to) { return fails("link", from) ? -1 : real().link(from, to); },
      .unlink = [](const char* path) { return fails("unlink", path) ? -1 : real().unlink(path); },
      .rmdir = [](const char* path) { return fails("rmdir", path) ? -1 : real().rmdir(path); },
      .mkdir = [](const char* path, mode_t mode) { return fails("mkdir", path) ? -1 : real().mkdir(path, mode); },
  };
}

} // namespace

// Members are built in declared order, so calls_ is complete when scope_ takes it. `active` is set
// last, when the mutex and the lists exist; until then the table's entries only forward.
FileCallFaults::FileCallFaults() : calls_(faultyCalls()), scope_(calls_) { active.store(this); }

FileCallFaults::~FileCallFaults() { active.store(nullptr); }

void FileCallFaults::failAt(std::size_t index, int errnum) {
  std::lock_guard lock(mutex_);
  failIndex_ = index;
  failIndexErrno_ = errnum;
}

void FileCallFaults::failEvery(std::string_view call, std::string_view fileName, int errnum, std::size_t spared) {
  std::lock_guard lock(mutex_);
  faults_.push_back({std::string(call), std::string(fileName), errnum, spared});
}

std::vector<FileCall> FileCallFaults::calls() const {
  std::lock_guard lock(mutex_);
  return made_;
}

int FileCallFaults::decide(std::string_view call, const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Taken before the call is added, so the first call has index 0. failIndex_ starts at SIZE_MAX,
  // which matches no call.
  const std::size_t index = made_.size();
  made_.push_back({std::string(call), path});
  // Goes before the rules of failEvery() and leaves their spared counts as they are.
  if (index == failIndex_) return failIndexErrno_;
  for (Fault& fault : faults_) {
    if (fault.call != call || (!fault.fileName.empty() && path.filename() != fault.fileName)) continue;
    // With spared = 2 the first two matching calls lower it to 1 and 0, and the third fails. A
    // spared call still goes on to the later rules, which may fail it.
    if (fault.spared > 0) {
      --fault.spared;
      continue;
    }
    return fault.errnum;
  }
  return 0;
}

std::size_t FileCallFaults::descriptorsOpen() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// An unknown descriptor gives an empty path, whose empty file name matches only the rules for any
// file.
std::filesystem::path FileCallFaults::pathOf(int fd) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& entry) { return entry.first == fd; });
  return it != open_.end() ? it->second : std::filesystem::path();
}

void FileCallFaults::opened(int fd, const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  open_.emplace_back(fd, path);
}

void FileCallFaults::closed(int fd) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const auto& entry) { return entry.first == fd; });
}

void FileCallFaults::readFrom(const std::filesystem::path& path, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Files of the same name in different folders share one sum: reads of 4096 and 100 bytes give
  // 4196.
  const std::string name = path.filename().string();
  const auto it = std::find_if(bytesRead_.begin(), bytesRead_.end(), [&](const auto& entry) { return entry.first == name; });
  if (it != bytesRead_.end()) it->second += bytes;
  else bytesRead_.emplace_back(name, bytes);
}

std::uint64_t FileCallFaults::bytesRead(std::string_view fileName) const {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(bytesRead_.begin(), bytesRead_.end(), [&](const auto& entry) { return entry.first == fileName; });
  return it != bytesRead_.end() ? it->second : 0;
}

} // namespace q7::test
