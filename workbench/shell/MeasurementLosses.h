#pragma once
// What the ECUs of a running measurement met, for its stop lines: the time
// each reconnected ECU was without data, and when and why one failed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "session/Session.h"

namespace q7::gui {

class MeasurementLosses {
public:
  // A new measurement, whose records count from startNs (steady clock).
  void start(std::int64_t startNs);
  // Nothing after this counts until the next start.
  void stop() { running_ = false; }
  // A state change the ECU's session told, at nowNs.
  void onState(const std::string& ecu, session::SessionState state, const std::string& message, std::int64_t nowNs);
  // What the ECU's stop line adds: "; 1 gap of 3.2 s" for the time between
  // its losses and its reconnections, "; NAME failed at 12.3 s: REASON";
  // empty when it met neither.
  std::string stopText(const std::string& ecu) const;
  bool failed(const std::string& ecu) const;

private:
  struct Ecu {
    std::int64_t lostSinceNs = -1; // lost and not yet back; -1 when not
    std::int64_t gapsNs = 0;
    std::uint64_t gaps = 0;
    std::optional<std::string> failure;
  };
  bool running_ = false;
  std::int64_t startNs_ = 0;
  std::map<std::string, Ecu> ecus_;
};

} // namespace q7::gui
