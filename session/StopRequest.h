#pragma once
#include <mutex>
#include <vector>

namespace q7::session {

class Session;

// A stop that a user asks for on one thread while another thread may wait in
// a command of a session (the workbench's GUI thread against its worker):
// raise() interrupts the waits of every attached session on EV_CMD_PENDING
// (Session::interruptWaits), and of every session attached while it is
// raised, until lower(). Every member may be called from any thread; a
// session is detached before it is destroyed.
class StopRequest {
public:
  StopRequest() = default;
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  void raise();
  void lower();
  void attach(Session& session);
  void detach(Session& session);

private:
  std::mutex mutex_; // guards sessions_ and raised_, and the calls into the sessions
  std::vector<Session*> sessions_;
  bool raised_ = false;
};

} // namespace q7::session
