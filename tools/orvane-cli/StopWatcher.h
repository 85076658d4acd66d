#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "session/Session.h"

namespace q7::tools {

// Watches, on a thread of its own, for the user's stop (Ctrl-C, SIGTERM:
// stopRequested) and for the time limit, and then interrupts the session's
// waits on EV_CMD_PENDING: the main thread may itself be waiting in a
// command, and a slave that only answers pending must not hold the client.
class StopWatcher {
public:
  explicit StopWatcher(session::Session& session);
  // Joins the thread; the session's waits stay interrupted when it fired.
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // The time limit on the steady clock in ns; 0 for none.
  void setDeadline(std::int64_t deadlineNs);
  // Whether a stop or the time limit came, and the waits were interrupted.
  bool fired() const;

private:
  void watch();

  session::Session& session_;
  mutable std::mutex mutex_; // guards the members below
  std::condition_variable wake_;
  std::int64_t deadlineNs_ = 0;
  bool fired_ = false;
  bool quit_ = false;
  std::thread thread_; // last: runs on the members above
};

} // namespace q7::tools
