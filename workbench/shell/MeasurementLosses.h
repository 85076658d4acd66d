#pragma once
// What the ECUs of a running measurement met, for their stop lines: when
// and why one failed. The time a reconnected ECU was without data is the
// counts' own figure (session::countsText).
#include <cstdint>
#include <map>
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
  // What the ECU's stop line adds: "; NAME failed at 12.3 s: REASON"; empty
  // when it did not fail.
  std::string stopText(const std::string& ecu) const;
  bool failed(const std::string& ecu) const { return failures_.count(ecu) != 0; }

private:
  bool running_ = false;
  std::int64_t startNs_ = 0;
  std::map<std::string, std::string> failures_; // the first of each ECU
};

} // namespace q7::gui
