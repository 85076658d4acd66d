#pragma once
// When a passive bus counts as silent, and the silences of one measurement
// as its recording keeps them.
#include <cstdint>
#include <optional>

#include "dbc/Database.h"

namespace q7::session {

// A bus whose DBC gives no cycle times is silent after a second without a
// frame; one with cycle times after three of its slowest message's cycles,
// never sooner than that second.
constexpr std::int64_t kBusSilenceAtLeastNs = 1'000'000'000;
std::int64_t busSilenceLimitNs(const dbc::Database& database);

// A stretch without frames: from the last frame before it (the start when
// none came) to the first one after it (the stop when none came).
struct BusSilence {
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
};

// The frame times of one measurement at a time, on one thread at a time
// (the receive thread while frames come, the owner before and after).
class SilentBusWatch {
public:
  explicit SilentBusWatch(std::int64_t limitNs) : limitNs_(limitNs) {}
  std::int64_t limitNs() const { return limitNs_; }
  void start(std::int64_t nowNs) { lastNs_ = nowNs; }
  // A frame at frameNs: the silence it ends, when that lasted past the limit.
  std::optional<BusSilence> onFrame(std::int64_t frameNs);
  // The stop at nowNs: the silence it ends, when that lasted past the limit.
  std::optional<BusSilence> stop(std::int64_t nowNs) { return onFrame(nowNs); }

private:
  std::int64_t limitNs_;
  std::int64_t lastNs_ = 0;
};

} // namespace q7::session
