/*
 * Passes a stop on to the attached sessions, calling them under the mutex so that the flag and
 * their state change together.
 */
#include "session/StopRequest.h"

#include <algorithm>

#include "session/Session.h"

namespace q7::session {

void StopRequest::raise() {
  std::lock_guard lock(mutex_);
  // Raising twice interrupts each session once, so a single lower() undoes it.
  if (raised_) return;
  raised_ = true;
  for (Session* session : sessions_) session->interruptWaits();
}

void StopRequest::lower() {
  std::lock_guard lock(mutex_);
  if (!raised_) return;
  raised_ = false;
  for (Session* session : sessions_) session->resumeWaits();
}

void StopRequest::attach(Session& session) {
  std::lock_guard lock(mutex_);
  sessions_.push_back(&session);
  if (raised_) session.interruptWaits();
}

void StopRequest::detach(Session& session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
  // Leaving while raised undoes the interruption, as lower() will no longer reach this session.
  if (raised_) session.resumeWaits();
}

} // namespace q7::session
