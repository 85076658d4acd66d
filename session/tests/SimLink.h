#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/Session.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::session::test {

enum class Link { udp, can, serial };
const char* linkName(Link link);

// One q7-sim on a link, with the A2L file it wrote and the connection
// configuration of a session that reaches it. On CAN, this process joins
// the virtual bus of the folder and taps the frames it sends.
class SimLink {
public:
  // extraArgs go to q7-sim; udpPort 0 lets the system choose.
  SimLink(Link link, const std::filesystem::path& dir, std::vector<std::string> extraArgs = {},
          int udpPort = 0);
  bool started() const { return sim_ && sim_->started(); }
  std::string err() const { return sim_ ? sim_->err() : std::string(); }
  q7::test::SimProcess& sim() { return *sim_; }
  // A configuration with short timeouts, so that tests of lost links are quick.
  const SessionConfig& config() const { return config_; }
  // Stops q7-sim (SIGKILL) and starts it again with the same arguments.
  bool restart();
  // The same with the value after `option`, which must be among the
  // arguments, changed: a slave that comes back with other limits.
  bool restartWith(const std::string& option, const std::string& value);
  // Lines that this process sent on the virtual bus (candump form).
  std::string tap() const;

private:
  void start();
  Link link_;
  std::filesystem::path dir_;
  std::vector<std::string> args_;
  std::unique_ptr<q7::test::SimProcess> sim_;
  SessionConfig config_;
};

// Remembers every state change and warning a session reports.
class StateRecorder : public ISessionListener {
public:
  void onStateChanged(SessionState state, const std::string& message) override;
  void onWarning(const std::string& message) override;
  std::vector<std::pair<SessionState, std::string>> changes() const;
  std::vector<std::string> warnings() const;
  // Waits up to `timeout` for a change with this state (and message start).
  bool waitFor(SessionState state, const std::string& messagePrefix, std::chrono::milliseconds timeout);

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<SessionState, std::string>> changes_;
  std::vector<std::string> warnings_;
};

} // namespace q7::session::test
