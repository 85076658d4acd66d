/*
 * Keeps one ready-made sentence per ECU about its first failure, so that the stop line only has to
 * append it. Starting clears these sentences, while stopping keeps them readable until the next
 * start.
 */
#include "workbench/shell/MeasurementLosses.h"

#include <cstdio>

namespace q7::gui {

void MeasurementLosses::start(std::int64_t startNs) {
  running_ = true;
  startNs_ = startNs;
  failures_.clear();
}

void MeasurementLosses::onState(const std::string& ecu, session::SessionState state, const std::string& message,
                                std::int64_t nowNs) {
  // The first failure ends the ECU's measurement; what follows is no news.
  if (!running_ || state != session::SessionState::failed || failures_.count(ecu) != 0) return;
  char seconds[32];
  // 12,340,000,000 ns after the start reads "12.3 s".
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(nowNs - startNs_) / 1e9);
  failures_[ecu] = ecu + " failed at " + seconds + ": " + message;
}

std::string MeasurementLosses::stopText(const std::string& ecu) const {
  auto found = failures_.find(ecu);
  return found == failures_.end() ? std::string() : "; " + found->second;
}

} // namespace q7::gui
