/*
 * Polls the stop flag and the deadline on its own thread and interrupts the session's waits at
 * most once, after which the thread ends. The session must outlive the watcher.
 */
#include "tools/orvane-cli/StopWatcher.h"

#include "platform/SteadyClock.h"
#include "tools/orvane-cli/StopFlag.h"

namespace q7::tools {

StopWatcher::StopWatcher(session::Session& session) : session_(session), thread_([this] { watch(); }) {}

StopWatcher::~StopWatcher() {
  {
    // Set under the lock, so the wake-up cannot fall between the loop's check and its wait.
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StopWatcher::setDeadline(std::int64_t deadlineNs) {
  std::lock_guard lock(mutex_);
  deadlineNs_ = deadlineNs;
}

bool StopWatcher::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void StopWatcher::watch() {
  // The stop signals go to the main thread, whose waits they cut short.
  blockStopSignalsInThisThread();
  std::unique_lock lock(mutex_);
  while (!quit_ && !fired_) {
    const bool late = deadlineNs_ > 0 && platform::steadyNs() >= deadlineNs_;
    if (stopRequested.load() || late) {
      fired_ = true;
      // Still under the lock: fired() returns true only once the interruption has been made.
      session_.interruptWaits();
      break;
    }
    wake_.wait_for(lock, kStopPollPeriod);
  }
}

} // namespace q7::tools
