// The "q7-supervisor" thread of a running measurement: connection checks,
// the reconnect policy and reconnection into the same measurement.
#include <algorithm>
#include <chrono>
#include <string>

#include "a2l/DataType.h"
#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"
#include "session/SessionMeasurement.h"
#include "xcp/DaqConfig.h"
#include "xcp/Responses.h"

namespace q7::session {

namespace {

// "MAX_DTO 1024 -> 12" and the like, for what a reconnection found changed.
std::string limitChanges(const xcp::ConnectInfo& was, const xcp::ConnectInfo& now, const xcp::DaqInfo& wasDaq,
                         const xcp::DaqInfo& nowDaq) {
  std::string text;
  const auto add = [&text](const std::string& change) { text += (text.empty() ? "" : ", ") + change; };
  if (now.maxCto != was.maxCto) add("MAX_CTO " + std::to_string(was.maxCto) + " -> " + std::to_string(now.maxCto));
  if (now.maxDto != was.maxDto) add("MAX_DTO " + std::to_string(was.maxDto) + " -> " + std::to_string(now.maxDto));
  if (now.commModeBasic != was.commModeBasic) add("another byte order or address granularity");
  if (const std::string daq = xcp::daqInfoChanges(wasDaq, nowDaq); !daq.empty()) add(daq);
  return text;
}

} // namespace

std::optional<std::uint64_t> Session::shortestListPeriodNs() const {
  const Measurement& m = *measurement_;
  std::optional<std::uint64_t> shortestNs;
  for (const xcp::DaqList& list : m.plan.daq.lists) {
    const xcp::DaqEvent* event = daqInfo_ ? daqInfo_->findEvent(list.event) : nullptr;
    if (!event || event->cycleNs == 0) continue;
    const std::uint64_t period = event->cycleNs * std::max<std::uint64_t>(list.prescaler, 1);
    shortestNs = shortestNs ? std::min(*shortestNs, period) : period;
  }
  return shortestNs;
}

bool Session::usesRecordCounter() const {
  const std::optional<std::uint64_t> shortestNs = shortestListPeriodNs();
  const auto heartbeatNs =
      static_cast<std::uint64_t>(std::max(config_.reconnect.heartbeatMs, kMinSupervisorPeriodMs)) * 1000000u;
  return shortestNs && heartbeatNs >= 4 * *shortestNs;
}

bool Session::waitForStop(std::int64_t ms) {
  std::unique_lock lock(supervisorMutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Another master's packets end the wait too; the caller looks at them.
  supervisorWakeup_.wait_until(lock, deadline, [this] {
    return supervisorStop_ || (measurement_ && measurement_->valuesStopped.load());
  });
  return supervisorStop_;
}

bool Session::endedByOtherMaster() {
  // The idle supervisor has no measurement, the measuring one the same all along.
  Measurement* m = measurement_.get();
  if (m == nullptr || !m->valuesStopped.load()) return false;
  std::string cause;
  {
    std::lock_guard lock(m->mutex);
    cause = m->stoppedBy;
  }
  failForOtherMaster(cause);
  return true;
}

bool Session::stopRequested() {
  std::lock_guard lock(supervisorMutex_);
  return supervisorStop_;
}

void Session::stopSupervisor(std::thread& thread) {
  {
    std::lock_guard lock(supervisorMutex_);
    supervisorStop_ = true;
  }
  supervisorWakeup_.notify_all();
  // A CONNECT or GET_STATUS of the supervisor gives up at once instead of
  // running to its time-out (or forever, with unlimited CONNECT attempts).
  master_->cancel();
  if (thread.joinable()) thread.join();
  master_->clearCancel();
  std::lock_guard lock(supervisorMutex_);
  supervisorStop_ = false;
}

void Session::startIdleWatch() {
  if (idleWatch_.joinable() || measurement_) return;
  idleWatch_ = std::thread([this] { supervise(Check::idle); });
}

void Session::stopIdleWatch() {
  if (idleWatch_.joinable()) stopSupervisor(idleWatch_);
}

void Session::supervise(Check check) {
  platform::setThreadName("q7-supervisor");
  // Set before this thread started, and changed only after it ended.
  Measurement* m = measurement_.get();
  const std::int64_t heartbeatMs = std::max(config_.reconnect.heartbeatMs, kMinSupervisorPeriodMs);
  std::uint64_t previousCount = 0;
  // DTOs and overload bits of the live decoder at the last check.
  std::uint64_t previousDtos = 0;
  std::uint64_t previousOverloads = 0;
  std::uint64_t terminationSeen = master_->sessionTerminatedNs();
  bool clockNoticeTold = false;
  for (;;) {
    // An idle supervisor stopped while it reconnected (a measurement that
    // could not start) takes up where it was.
    if (check == Check::idle && !master_->isConnected() && state_.load() == SessionState::reconnecting) {
      if (!reconnect()) return;
      terminationSeen = master_->sessionTerminatedNs();
      continue;
    }
    if (waitForStop(heartbeatMs) || endedByOtherMaster()) return;
    if (m && !clockNoticeTold) clockNoticeTold = tellClockNotice(*m);
    if (m) tellSilentLists();
    std::string reason;
    std::int64_t byEcuAfterNs = -1;
    std::int64_t byOverloadAfterNs = -1;
    if (const std::uint64_t terminated = master_->sessionTerminatedNs(); terminated != terminationSeen) {
      // The ECU said so itself (EV_SESSION_TERMINATED): no need to guess
      // from missing data or a failed status.
      terminationSeen = terminated;
      byEcuAfterNs = std::max<std::int64_t>(static_cast<std::int64_t>(terminated) - (m ? m->startedNs : connectedNs_), 0);
      reason = ecuEndedSessionText(static_cast<double>(byEcuAfterNs) / 1e9);
    } else if (check == Check::recordCounter) {
      xcp::DaqDecoderStats live;
      {
        std::lock_guard lock(m->decodersMutex);
        if (!m->decoders.empty()) live = m->decoders.back()->statistics();
      }
      const std::uint64_t dtos = live.dtos - previousDtos;
      const std::uint64_t overloads = live.overloads - previousOverloads;
      previousDtos = live.dtos;
      previousOverloads = live.overloads;
      if (live.records != previousCount) {
        previousCount = live.records;
        continue;
      }
      // The decoder counts a DTO before its overload bit, and the figures
      // are read one after the other: the DTO it was taking then may lack
      // its overload yet, and those after it may show theirs already.
      if (overloads != 0 && overloads + 1 >= dtos) {
        // DTOs come, but the ECU drops the rest of every record it begins.
        reason = "the ECU indicated overload on every DTO for " + std::to_string(heartbeatMs) + " ms";
        byOverloadAfterNs = std::max<std::int64_t>(platform::steadyNs() - 1000000 * heartbeatMs - m->startedNs, 0);
      } else {
        reason = "no DAQ data for " + std::to_string(heartbeatMs) + " ms";
      }
    } else {
      // An idle ECU heard within the heartbeat (answers to the owner's
      // reads) needs no question of its own.
      if (check == Check::idle &&
          platform::steadyNs() - static_cast<std::int64_t>(master_->lastReceivedNs()) < heartbeatMs * 1000000)
        continue;
      auto status = master_->getStatus();
      // A stop cancels the command; that is no loss.
      if (stopRequested() || endedByOtherMaster()) return;
      if (!status) reason = status.error().text();
      else if (check == Check::status && (status.value().sessionStatus & xcp::kSessionDaqRunning) == 0)
        reason = "DAQ no longer running in the ECU";
      else continue;
    }
    if (m) {
      m->lossByEcuAfterNs.store(byEcuAfterNs);
      m->lossByOverloadAfterNs.store(byOverloadAfterNs);
      ++m->connectionLosses;
    }
    // An overloaded ECU is there; only its data is not.
    const std::string message = byOverloadAfterNs >= 0 ? reason : "connection lost: " + reason;
    // Until a reconnection succeeds the slave is not taken as connected, so
    // neither the stop of this measurement nor a DISCONNECT waits on it, and
    // reads fail at once instead of showing old values as current.
    master_->forgetConnection();
    if (m) beginOutage();
    if (config_.reconnect.policy == ReconnectPolicy::abort) {
      endFailed(message);
      return;
    }
    setState(SessionState::reconnecting, message);
    if (!reconnect()) return;
    previousCount = 0;
    previousDtos = 0;
    previousOverloads = 0;
    terminationSeen = master_->sessionTerminatedNs();
  }
}

void Session::endFailed(const std::string& message) {
  // The measurement ends for this ECU as it does for orvane-cli: what the ECU
  // still sends is neither recorded nor shown, and its state stays failed.
  master_->setDtoSink(nullptr);
  setState(SessionState::failed, message);
}

bool Session::tellClockNotice(Measurement& m) {
  std::optional<std::string> notice;
  {
    std::lock_guard lock(m.decodersMutex);
    if (!m.decoders.empty()) notice = m.decoders.back()->clockNotice();
  }
  if (!notice) return false;
  logger()->warn("{}", *notice);
  tellListener(*notice);
  return true;
}

bool Session::reconnect() {
  const ReconnectSettings& settings = config_.reconnect;
  const std::int64_t intervalMs = std::max(settings.intervalMs, kMinSupervisorPeriodMs);
  // A failed attempt is told and the next one follows.
  const auto tellFailed = [this](std::int64_t attempt, const std::string& why) {
    const std::string warning = "reconnect attempt " + std::to_string(attempt) + ": " + why;
    logger()->info("{}", warning);
    tellListener(warning);
  };
  for (std::int64_t attempt = 1;; ++attempt) {
    if (settings.policy != ReconnectPolicy::retryForever && attempt > settings.attempts) {
      endFailed("reconnect failed after " + std::to_string(settings.attempts) + " attempt(s)");
      return false;
    }
    if (waitForStop(intervalMs) || endedByOtherMaster()) return false;
    auto connected = master_->connect(0);
    if (stopRequested() || endedByOtherMaster()) return false;
    if (!connected) {
      tellFailed(attempt, connected.error().text());
      continue;
    }
    const std::string back = "reconnected after " + std::to_string(attempt) + " attempt(s)";
    if (!measurement_) {
      connectedNs_ = platform::steadyNs();
      setState(SessionState::connected, back);
      return true;
    }
    std::string unfit;
    auto followed = followNewLimits(connected.value(), unfit);
    if (stopRequested()) return false;
    if (!followed) {
      tellFailed(attempt, "DAQ: " + followed.error().text());
      continue;
    }
    if (!unfit.empty()) {
      endFailed(unfit);
      return false;
    }
    auto started = startDaq();
    if (stopRequested()) return false;
    if (!started) {
      tellFailed(attempt, "DAQ: " + started.error().text());
      continue;
    }
    ++measurement_->reconnects;
    outagesReconnected(*measurement_);
    setState(SessionState::measuring, back);
    return true;
  }
}

Result<void> Session::followNewLimits(const xcp::ConnectInfo& connected, std::string& unfit) {
  Measurement& m = *measurement_;
  if ((connected.resource & xcp::kResourceDaq) == 0) {
    unfit = "the ECU came back without the DAQ resource";
    return {};
  }
  auto info = queryDaqCapabilities();
  if (!info) return info.error();
  const std::string changes = limitChanges(m.connectInfo, connected, m.daqInfo, info.value());
  if (changes.empty()) return {};

  // The same signals on the same events; the recording keeps its layout, and
  // the records of the new lists are mapped back to it.
  std::vector<xcp::DaqSignal> inputs;
  for (std::size_t i = 0; i < m.plan.signals.size(); ++i) {
    const PlannedSignal& planned = m.plan.signals[i];
    xcp::DaqSignal input;
    input.id = i;
    input.address = {planned.spec.address, planned.spec.addressExtension};
    input.size = static_cast<std::uint8_t>(a2l::dataTypeSize(planned.spec.dataType));
    input.event = planned.event;
    inputs.push_back(input);
  }
  xcp::DaqPlanOptions options;
  options.maxDto = connected.maxDto;
  options.useTimestamps = config_.daq.useTimestamps;
  auto replanned = xcp::planDaq(inputs, info.value(), options);
  if (!replanned) {
    unfit = "the ECU came back with other limits (" + changes + "), which the measured signals do not fit: " +
            replanned.error().text();
    return {};
  }
  // As the first plan: more and smaller packets may load the link too much.
  const xcp::BusLoad load = estimateLinkLoad(replanned.value(), info.value());
  if (auto fits = checkLinkLoad(load.load, m.otherBusLoad); !fits) {
    unfit = "the ECU came back with other limits (" + changes + "): planned again for them, " + fits.error().text();
    return {};
  }
  m.daq = std::move(replanned).value();
  m.connectInfo = connected;
  m.daqInfo = std::move(info).value();
  const std::string warning = "the ECU came back with other limits (" + changes + "): DAQ planned again for them";
  logger()->warn("{}", warning);
  tellListener(warning);
  return {};
}

} // namespace q7::session
