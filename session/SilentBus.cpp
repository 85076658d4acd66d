/*
 * Derives a bus's silence limit from its DBC and reports each gap between frame times that exceeds
 * the limit.
 */
#include "session/SilentBus.h"

#include <algorithm>

namespace q7::session {

std::int64_t busSilenceLimitNs(const dbc::Database& database) {
  std::int64_t slowestNs = 0;
  for (const dbc::Message& message : database.messages)
    if (message.cycleTimeMs) slowestNs = std::max(slowestNs, static_cast<std::int64_t>(*message.cycleTimeMs) * 1'000'000);
  // A slowest cycle of 500 ms gives 1.5 s; one of 100 ms gives 0.3 s, raised to 1 s.
  return std::max(kBusSilenceAtLeastNs, 3 * slowestNs);
}

std::optional<BusSilence> SilentBusWatch::onFrame(std::int64_t frameNs) {
  // A time stamp from before the last one moves nothing back.
  if (frameNs <= lastNs_) return std::nullopt;
  const BusSilence silence{lastNs_, frameNs};
  lastNs_ = frameNs;
  if (silence.endNs - silence.startNs <= limitNs_) return std::nullopt;
  return silence;
}

} // namespace q7::session
