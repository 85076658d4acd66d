// The "q7-supervisor" thread of a running measurement: connection checks,
// the reconnect policy and reconnection into the same measurement.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"
#include "session/SessionMeasurement.h"
#include "xcp/Responses.h"

namespace q7::session {

bool Session::usesRecordCounter() const {
  const Measurement& m = *measurement_;
  std::optional<std::uint64_t> shortestNs;
  for (const xcp::DaqList& list : m.plan.daq.lists) {
    const xcp::DaqEvent* event = daqInfo_ ? daqInfo_->findEvent(list.event) : nullptr;
    if (!event || event->cycleNs == 0) continue;
    const std::uint64_t period = event->cycleNs * std::max<std::uint64_t>(list.prescaler, 1);
    shortestNs = shortestNs ? std::min(*shortestNs, period) : period;
  }
  const auto heartbeatNs =
      static_cast<std::uint64_t>(std::max(config_.reconnect.heartbeatMs, kMinSupervisorPeriodMs)) * 1000000u;
  return shortestNs && heartbeatNs >= 4 * *shortestNs;
}

bool Session::waitForStop(std::int64_t ms) {
  Measurement& m = *measurement_;
  std::unique_lock lock(m.mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  return m.wakeup.wait_until(lock, deadline, [&m] { return m.stop; });
}

bool Session::stopRequested() {
  Measurement& m = *measurement_;
  std::lock_guard lock(m.mutex);
  return m.stop;
}

void Session::supervise(bool recordCounter) {
  platform::setThreadName("q7-supervisor");
  Measurement& m = *measurement_;
  const std::int64_t heartbeatMs = std::max(config_.reconnect.heartbeatMs, kMinSupervisorPeriodMs);
  std::uint64_t previousCount = 0;
  std::uint64_t terminationSeen = master_->sessionTerminatedNs();
  for (;;) {
    if (waitForStop(heartbeatMs)) return;
    std::string reason;
    if (const std::uint64_t terminated = master_->sessionTerminatedNs(); terminated != terminationSeen) {
      // The ECU said so itself (EV_SESSION_TERMINATED): no need to guess
      // from missing data or a failed status.
      terminationSeen = terminated;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f",
                    static_cast<double>(static_cast<std::int64_t>(terminated) - m.startedNs) / 1e9);
      reason = std::string("the ECU ended the XCP session at ") + seconds + " s";
    } else if (recordCounter) {
      std::uint64_t count = 0;
      {
        std::lock_guard lock(m.decodersMutex);
        if (!m.decoders.empty()) count = m.decoders.back()->statistics().records;
      }
      if (count != previousCount) {
        previousCount = count;
        continue;
      }
      reason = "no DAQ data for " + std::to_string(heartbeatMs) + " ms";
    } else {
      auto status = master_->getStatus();
      // A stop cancels the command; that is no loss.
      if (stopRequested()) return;
      if (!status) reason = status.error().text();
      else if ((status.value().sessionStatus & xcp::kSessionDaqRunning) == 0) reason = "DAQ no longer running in the ECU";
      else continue;
    }
    ++m.connectionLosses;
    // Until a reconnection succeeds the slave is not taken as connected, so
    // neither the stop of this measurement nor a DISCONNECT waits on it.
    master_->forgetConnection();
    m.lostNs = platform::steadyNs();
    if (config_.reconnect.policy == ReconnectPolicy::abort) {
      setState(SessionState::failed, "connection lost: " + reason);
      return;
    }
    setState(SessionState::reconnecting, "connection lost: " + reason);
    if (!reconnect()) return;
    previousCount = 0;
    terminationSeen = master_->sessionTerminatedNs();
  }
}

bool Session::reconnect() {
  const ReconnectSettings& settings = config_.reconnect;
  const std::int64_t intervalMs = std::max(settings.intervalMs, kMinSupervisorPeriodMs);
  for (std::int64_t attempt = 1;; ++attempt) {
    if (settings.policy != ReconnectPolicy::retryForever && attempt > settings.attempts) {
      setState(SessionState::failed, "reconnect failed after " + std::to_string(settings.attempts) + " attempt(s)");
      return false;
    }
    if (waitForStop(intervalMs)) return false;
    auto connected = master_->connect(0);
    if (stopRequested()) return false;
    if (!connected) {
      const std::string warning = "reconnect attempt " + std::to_string(attempt) + ": " + connected.error().text();
      logger()->info("{}", warning);
      tellListener(warning);
      continue;
    }
    auto started = startDaq();
    if (stopRequested()) return false;
    if (!started) {
      const std::string warning = "reconnect attempt " + std::to_string(attempt) + ": DAQ: " + started.error().text();
      logger()->info("{}", warning);
      tellListener(warning);
      continue;
    }
    ++measurement_->reconnects;
    setState(SessionState::measuring, "reconnected after " + std::to_string(attempt) + " attempt(s)");
    return true;
  }
}

} // namespace q7::session
