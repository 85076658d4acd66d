// Outages of a running measurement: from the last record before a loss of
// the link to the first record after it. The recording keeps each with its
// start, end and how the link ended up, the statistics their sum; a new
// decoder takes the stream after a loss, so that the cycles of the outage
// are its figure and never missed cycles of the ECU.
//
// Records that come while the session reconnects (an ECU held up that goes
// on with its lists, or packets read late by a receive thread held up)
// end the outage all the same: data are there again. Whether the link came
// back is known only at the reconnect or at the stop, so such an outage
// waits for its reason until then. When data stop again before a reconnect,
// the stop adds the time from the last record as one more outage.
#include <algorithm>

#include "platform/SteadyClock.h"
#include "session/SessionMeasurement.h"

namespace q7::session {

namespace {

constexpr const char* kReconnected = "link lost, reconnected";
constexpr const char* kNotRegained = "link lost, not regained";
// Data came back, but no reconnect did before the stop.
constexpr const char* kDataBack = "link lost";

} // namespace

void Session::beginOutage() {
  Measurement& m = *measurement_;
  {
    std::lock_guard lock(m.outageMutex);
    m.linkDown = true;
    // A loss again before any data came back: still the same outage.
    if (m.openOutage) return;
    storage::DataGap gap;
    gap.kind = storage::DataGap::Kind::outage;
    const std::uint64_t last = m.lastRecordNs.load();
    gap.startNs = last != 0 ? static_cast<std::int64_t>(last) : m.startedNs;
    gap.endNs = gap.startNs;
    // The recording's groups are the plan's lists, whatever the ECU runs.
    for (std::size_t list = 0; list < m.plan.daq.lists.size(); ++list)
      gap.groups.push_back(static_cast<std::uint16_t>(m.groupBase + list));
    m.openOutage = std::move(gap);
  }
  m.resumed.store(false);
  m.awaitingData.store(true);
  // The lists may go on once the ECU does (a slave held up, then let go):
  // their records start a stream of their own.
  installDecoder(makeDecoder(m));
}

void Session::recordDuringOutage(Measurement& m, std::int64_t recordNs) {
  storage::DataGap gap;
  {
    std::lock_guard lock(m.outageMutex);
    if (!m.openOutage) return;
    gap = std::move(*m.openOutage);
    m.openOutage.reset();
    m.awaitingData.store(false);
    gap.endNs = std::max(recordNs, gap.startNs);
    m.withoutDataNs += static_cast<std::uint64_t>(gap.endNs - gap.startNs);
    if (!m.resumed.load()) {
      m.outagesAwaitingReason.push_back(std::move(gap));
      return;
    }
  }
  gap.reason = kReconnected;
  if (m.writer) m.writer->addGap(gap);
}

void Session::outagesReconnected(Measurement& m) {
  std::vector<storage::DataGap> ended;
  {
    std::lock_guard lock(m.outageMutex);
    m.linkDown = false;
    ended.swap(m.outagesAwaitingReason);
  }
  for (storage::DataGap& gap : ended) {
    gap.reason = kReconnected;
    if (m.writer) m.writer->addGap(gap);
  }
}

void Session::endOutagesAtStop(Measurement& m, std::int64_t stopNs, std::int64_t staleAfterNs) {
  std::vector<storage::DataGap> ended;
  {
    std::lock_guard lock(m.outageMutex);
    ended.swap(m.outagesAwaitingReason);
    for (storage::DataGap& gap : ended) gap.reason = kDataBack;
    std::optional<storage::DataGap> last = std::move(m.openOutage);
    m.openOutage.reset();
    m.awaitingData.store(false);
    const auto lastRecord = static_cast<std::int64_t>(m.lastRecordNs.load());
    if (!last && m.linkDown && lastRecord != 0 && stopNs - lastRecord > staleAfterNs && !ended.empty()) {
      // Data came back without the link and stopped again.
      last = ended.back();
      last->startNs = lastRecord;
    }
    if (last) {
      last->endNs = std::max(stopNs, last->startNs);
      last->reason = kNotRegained;
      m.withoutDataNs += static_cast<std::uint64_t>(last->endNs - last->startNs);
      ended.push_back(std::move(*last));
    }
  }
  if (m.writer)
    for (const storage::DataGap& gap : ended) m.writer->addGap(gap);
}

} // namespace q7::session
