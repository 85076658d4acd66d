#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileCalls.h"

namespace q7::test {

// One call of the file layer: the call's name and the file it was made on
// (for calls on a descriptor, the path it was opened by; for a rename or a
// link, the path it went from).
struct FileCall {
  std::string name;
  std::filesystem::path path;
};

// While it lives, the file layer's system calls (platform/FileCalls.h) go
// through it: each is noted, and the ones chosen fail with the errno given,
// without being made. A test lists the calls of a clean run first, then
// fails each of them in turn and looks at what is left. One at a time.
class FileCallFaults {
public:
  FileCallFaults();
  ~FileCallFaults();
  FileCallFaults(const FileCallFaults&) = delete;
  FileCallFaults& operator=(const FileCallFaults&) = delete;

  // Fails the call made at this position of calls() (0 is the first).
  void failAt(std::size_t index, int errnum);
  // Fails every call of that name on a file of that name (the last part of
  // its path; empty: any file) after `spared` such calls went through.
  void failEvery(std::string_view call, std::string_view fileName, int errnum, std::size_t spared = 0);

  // The calls made so far, failed ones included.
  std::vector<FileCall> calls() const;
  // The bytes pread() gave from files of that name (the last part of the path).
  std::uint64_t bytesRead(std::string_view fileName) const;
  // Descriptors opened through the table and not yet closed.
  std::size_t descriptorsOpen() const;

  // Only for the call table: whether the call fails, and with which errno.
  int decide(std::string_view call, const std::filesystem::path& path);
  std::filesystem::path pathOf(int fd) const;
  void opened(int fd, const std::filesystem::path& path);
  void closed(int fd);
  void readFrom(const std::filesystem::path& path, std::uint64_t bytes);

private:
  struct Fault {
    std::string call;
    std::string fileName;
    int errnum = 0;
    std::size_t spared = 0;
  };

  platform::FileCalls calls_;
  platform::ScopedFileCalls scope_;
  mutable std::mutex mutex_; // the recording writer calls from its thread
  std::vector<FileCall> made_;
  std::vector<std::pair<int, std::filesystem::path>> open_;
  std::size_t failIndex_ = SIZE_MAX;
  int failIndexErrno_ = 0;
  std::vector<Fault> faults_;
  std::vector<std::pair<std::string, std::uint64_t>> bytesRead_; // by file name
};

} // namespace q7::test
