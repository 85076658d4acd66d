/*
 * Replaces one entry of the system's file calls, pread or open, with a static function that keeps
 * calls on matching files in hold() before passing them on. The static functions find the object
 * through heldReads. A held call waits until holding_ turns false, by letGo(), a timeout or the
 * destructor; nothing sets it true again, so later calls pass at once.
 */
#include "tests/support/HeldFileReads.h"

#include <unistd.h>

#include <atomic>
#include <string_view>

namespace q7::test {

namespace {

std::atomic<HeldFileReads*> heldReads{nullptr};

platform::FileCalls withHeld(HeldFileReads::Call call, ssize_t (*pread)(int, void*, size_t, off_t),
                             int (*open)(const char*, int, mode_t)) {
  platform::FileCalls calls = platform::systemFileCalls();
  if (call == HeldFileReads::Call::pread) calls.pread = pread;
  else calls.open = open;
  return calls;
}

// The name a descriptor was opened by, as the system keeps it.
std::string openedName(int fd) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  // readlink() writes no closing zero, so the length bounds the text; a failure gives an empty
  // name.
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

HeldFileReads::HeldFileReads(std::string suffix, std::chrono::seconds limit, Call call)
    : suffix_(std::move(suffix)), limit_(limit),
      calls_(withHeld(call, &HeldFileReads::pread, &HeldFileReads::open)), scope_(calls_) {
  heldReads.store(this);
}

HeldFileReads::~HeldFileReads() {
  // Cleared first, so that new calls no longer find this object.
  heldReads.store(nullptr);
  std::unique_lock lock(mutex_);
  holding_ = false;
  changed_.notify_all();
  // A held call leaves before what it waits on goes.
  changed_.wait(lock, [this] { return waiting_ == 0; });
}

ssize_t HeldFileReads::pread(int fd, void* buffer, size_t size, off_t offset) {
  HeldFileReads* reads = heldReads.load();
  if (reads && openedName(fd).ends_with(reads->suffix_)) reads->hold();
  return platform::systemFileCalls().pread(fd, buffer, size, offset);
}

int HeldFileReads::open(const char* path, int flags, mode_t mode) {
  HeldFileReads* reads = heldReads.load();
  if (reads && std::string_view(path).ends_with(reads->suffix_)) reads->hold();
  return platform::systemFileCalls().open(path, flags, mode);
}

void HeldFileReads::hold() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Wakes readWaits(), which looks for waiting_ > 0. Held calls, readWaits() and the destructor
  // share changed_, hence notify_all.
  changed_.notify_all();
  // The limit runs for each call from its own start; the first to reach it frees the others too.
  if (!changed_.wait_for(lock, limit_, [this] { return !holding_; })) {
    timedOut_ = true;
    holding_ = false;
    changed_.notify_all();
  }
  --waiting_;
  changed_.notify_all();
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
