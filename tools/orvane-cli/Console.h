#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "session/MeasurementPlan.h"
#include "session/Session.h"
#include "xcp/DaqDecoder.h"

namespace q7::tools {

// The client's view of its session: prints state changes that carry a message
// and, during a measurement, every n-th record of each DAQ list with the
// values of its signals.
class Console : public xcp::IDaqRecordSink, public session::ISessionListener {
public:
  explicit Console(std::FILE* out = stdout, std::FILE* err = stderr);

  // Called on the session's threads; prints "** state: message" to the error
  // stream, without the lock, when the message is not empty.
  void onStateChanged(session::SessionState state, const std::string& message) override;
  // Called on the transport's receive thread for every completed record.
  void onRecord(const xcp::DaqRecord& record) override;

  // Starts printing: the plan must outlive the measurement. printEvery 0
  // prints nothing.
  void startPrinting(const session::MeasurementPlan* plan, std::uint64_t printEvery);

private:
  std::FILE* out;
  std::FILE* err;
  std::mutex mutex; // guards everything below
  const session::MeasurementPlan* plan = nullptr;
  std::uint64_t printEvery = 0;
  std::map<std::uint16_t, std::uint64_t> counts; // records per DAQ list seen while printing was on
  std::int64_t firstTimeNs = 0; // time of the first record of any list: the zero of the time column
  bool haveFirstTime = false;
};

// One value as the record lines show it: "NAME=TEXT", with " UNIT" unless the
// conversion is verbal or has no unit.
std::string formatSignalValue(const session::PlannedSignal& signal, std::span<const std::uint8_t> record);

} // namespace q7::tools
