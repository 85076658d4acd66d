#pragma once

#include <cstdint>

namespace q7::sim {

// Absolute deadlines of the 1 ms tick on the steady clock, so the period does
// not drift with the time a step takes. Up to kMaxLateNs late, the missed
// ticks run back to back; later than that, the schedule starts again from
// the present and the missed ticks are dropped.
struct TickSchedule {
  static constexpr std::int64_t kPeriodNs = 1'000'000;
  static constexpr std::int64_t kMaxLateNs = 100'000'000;

  std::int64_t deadline = 0;

  // After a tick: the deadline of the next one, given the clock's now.
  std::int64_t advance(std::int64_t now) {
    deadline += kPeriodNs;
    if (now - deadline > kMaxLateNs) deadline = now;
    return deadline;
  }
};

} // namespace q7::sim
