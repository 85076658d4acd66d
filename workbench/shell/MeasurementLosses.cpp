#include "workbench/shell/MeasurementLosses.h"

#include <cstdio>

namespace q7::gui {

namespace {

std::string seconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

} // namespace

void MeasurementLosses::start(std::int64_t startNs) {
  running_ = true;
  startNs_ = startNs;
  ecus_.clear();
}

void MeasurementLosses::onState(const std::string& ecu, session::SessionState state, const std::string& message,
                                std::int64_t nowNs) {
  if (!running_) return;
  Ecu& met = ecus_[ecu];
  switch (state) {
  case session::SessionState::reconnecting:
    if (met.lostSinceNs < 0) met.lostSinceNs = nowNs;
    break;
  case session::SessionState::measuring:
    if (met.lostSinceNs >= 0) {
      met.gapsNs += nowNs - met.lostSinceNs;
      ++met.gaps;
      met.lostSinceNs = -1;
    }
    break;
  case session::SessionState::failed:
    // The first failure ends the ECU's measurement; what follows is no news.
    if (!met.failure) met.failure = ecu + " failed at " + seconds(nowNs - startNs_) + ": " + message;
    break;
  case session::SessionState::connected:
  case session::SessionState::disconnected: break;
  }
}

std::string MeasurementLosses::stopText(const std::string& ecu) const {
  auto found = ecus_.find(ecu);
  if (found == ecus_.end()) return {};
  const Ecu& met = found->second;
  std::string text;
  if (met.gaps == 1) text += "; 1 gap of " + seconds(met.gapsNs);
  else if (met.gaps > 1) text += "; " + std::to_string(met.gaps) + " gaps of " + seconds(met.gapsNs) + " in all";
  if (met.failure) text += "; " + *met.failure;
  return text;
}

bool MeasurementLosses::failed(const std::string& ecu) const {
  auto found = ecus_.find(ecu);
  return found != ecus_.end() && found->second.failure.has_value();
}

} // namespace q7::gui
