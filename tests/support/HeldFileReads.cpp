#include "tests/support/HeldFileReads.h"

#include <unistd.h>

#include <atomic>

namespace q7::test {

namespace {

std::atomic<HeldFileReads*> heldReads{nullptr};

platform::FileCalls withHeldReads(ssize_t (*pread)(int, void*, size_t, off_t)) {
  platform::FileCalls calls = platform::systemFileCalls();
  calls.pread = pread;
  return calls;
}

// The name a descriptor was opened by, as the system keeps it.
std::string openedName(int fd) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

HeldFileReads::HeldFileReads(std::string suffix, std::chrono::seconds limit)
    : suffix_(std::move(suffix)), limit_(limit), calls_(withHeldReads(&HeldFileReads::pread)), scope_(calls_) {
  heldReads.store(this);
}

HeldFileReads::~HeldFileReads() {
  letGo();
  heldReads.store(nullptr);
}

ssize_t HeldFileReads::pread(int fd, void* buffer, size_t size, off_t offset) {
  if (HeldFileReads* reads = heldReads.load()) return reads->held(fd, buffer, size, offset);
  return platform::systemFileCalls().pread(fd, buffer, size, offset);
}

ssize_t HeldFileReads::held(int fd, void* buffer, size_t size, off_t offset) {
  if (openedName(fd).ends_with(suffix_)) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, limit_, [this] { return !holding_; })) {
      timedOut_ = true;
      holding_ = false;
      changed_.notify_all();
    }
    --waiting_;
  }
  return platform::systemFileCalls().pread(fd, buffer, size, offset);
}

bool HeldFileReads::readWaits(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
}

void HeldFileReads::letGo() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

bool HeldFileReads::timedOut() const {
  std::lock_guard lock(mutex_);
  return timedOut_;
}

} // namespace q7::test
