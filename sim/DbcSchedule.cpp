/*
 * Keeps one entry per database message, in the same order, so that an entry's index is also the
 * message's. The constructor makes all of them due at the start time, and takeDue scans them on
 * each call.
 */
#include "sim/DbcSchedule.h"

namespace q7::sim {

DbcSchedule::DbcSchedule(const dbc::Database& database, std::uint64_t defaultCycleMs, std::int64_t startNs) {
  entries_.reserve(database.messages.size());
  for (const auto& message : database.messages) {
    const std::uint64_t periodMs = message.cycleTimeMs ? *message.cycleTimeMs : defaultCycleMs;
    // Saturated so that a huge period cannot wrap; such a message simply
    // never comes due again.
    const std::int64_t periodNs =
        periodMs > 9'000'000'000ull ? INT64_MAX / 4 : static_cast<std::int64_t>(periodMs) * 1'000'000;
    entries_.push_back({startNs, periodNs, 0});
  }
}

std::vector<DbcSchedule::Due> DbcSchedule::takeDue(std::int64_t nowNs) {
  std::vector<Due> due;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (nowNs < entry.due) continue;
    // With a 10 ms period and due at 20 ms, a call at 23 ms moves it to 30 ms, one at 34 ms to 44
    // ms.
    entry.due = nowNs >= entry.due + entry.periodNs ? nowNs + entry.periodNs : entry.due + entry.periodNs;
    due.push_back({i, entry.counter++});
  }
  return due;
}

} // namespace q7::sim
