#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/FileCalls.h"

namespace q7::test {

// A slow disk under the file layer: while it lives, every pread of a file
// whose name ends with `suffix` (or every open of one, the first read of a
// file that is mapped) waits until letGo(), so that a test sees what goes
// on while a reader waits for the disk. So that a fault never hangs the
// test, a read that waited `limit` lets go of all reads and says so
// (timedOut). Other calls go to the system. One at a time.
class HeldFileReads {
public:
  enum class Call { pread, open };
  explicit HeldFileReads(std::string suffix, std::chrono::seconds limit = std::chrono::seconds(20),
                         Call call = Call::pread);
  ~HeldFileReads();
  HeldFileReads(const HeldFileReads&) = delete;
  HeldFileReads& operator=(const HeldFileReads&) = delete;

  // Whether a read waits now, waiting up to `limit` for one.
  bool readWaits(std::chrono::seconds limit);
  void letGo();
  // A read waited out the limit: what the test held up waited for the disk.
  bool timedOut() const;

private:
  static ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
  static int open(const char* path, int flags, mode_t mode);
  void hold();

  const std::string suffix_;
  const std::chrono::seconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = true;
  bool timedOut_ = false;
  int waiting_ = 0;
  platform::FileCalls calls_;
  platform::ScopedFileCalls scope_;
};

} // namespace q7::test
