#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/MeasurementPlan.h"
#include "session/Session.h"
#include "xcp/DaqDecoder.h"

namespace q7::tools {

// The client's view of its session: prints state changes that carry a message
// and, during a measurement, every n-th record of each DAQ list with the
// values of its signals.
//
// Record lines are printed by a printer thread of their own from a queue, so
// that a slow terminal or a pager that is not read never holds up the
// transport's receive thread. When the queue is full a line is left out and
// counted; when a write to the output fails (a closed pipe), printing ends.
class Console : public xcp::IDaqRecordSink, public session::ISessionListener {
public:
  // Lines that may wait for the output; some seconds of a fast measurement.
  static constexpr std::size_t kMaxQueuedLines = 65536;

  explicit Console(std::FILE* out = stdout, std::FILE* err = stderr);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Called on the session's threads; prints "** state: message" to the error
  // stream, without the lock, when the message is not empty.
  void onStateChanged(session::SessionState state, const std::string& message) override;
  // Called on the transport's receive thread for every completed record:
  // counts it and queues the lines to print; never writes.
  void onRecord(const xcp::DaqRecord& record) override;

  // Starts printing, once per measurement: the plan must stay valid until
  // stopPrinting() has returned. printEvery 0 prints nothing.
  void startPrinting(const session::MeasurementPlan* plan, std::uint64_t printEvery);
  // Prints the lines still queued, then ends the printer; records that come
  // later are neither counted nor printed.
  void stopPrinting();

  // Whether a write to the output failed, and "cannot write the output: "
  // with the system's reason.
  bool outputFailed() const;
  std::string outputError() const;
  // Lines left out because the output did not keep up.
  std::uint64_t linesLeftOut() const;
  // The time of the last record received, in seconds on the time column of
  // the record lines; nothing before the first record.
  std::optional<double> lastRecordSeconds() const;
  // The zero of the time column (record time): the measurement's time
  // origin, so that the record lines, the loss lines and the recording's
  // readers count from one. Without it, the first record's time.
  void setTimeOrigin(std::int64_t originNs);

private:
  struct QueuedLine {
    std::uint16_t daqList = 0;
    double seconds = 0; // on the time column
    std::vector<std::uint8_t> data;
  };

  void printLoop();
  bool writeOut(const std::string& text);

  std::FILE* out;
  std::FILE* err;
  mutable std::mutex mutex; // guards everything below
  std::condition_variable queued;
  const session::MeasurementPlan* plan = nullptr;
  std::uint64_t printEvery = 0;
  std::map<std::uint16_t, std::uint64_t> counts; // records per DAQ list seen while printing was on
  std::int64_t firstTimeNs = 0; // the zero of the time column: the origin, else the first record's time
  bool haveFirstTime = false;   // a record came
  bool haveOrigin = false;
  std::int64_t lastTimeNs = 0; // time of the latest record of any list
  std::deque<QueuedLine> lines;
  bool printerStop = false;
  bool failed = false;
  std::string failure;
  std::uint64_t leftOut = 0;
  std::thread printer;
};

// One value as the record lines show it: "NAME=TEXT", with " UNIT" unless the
// conversion is verbal or has no unit; appended to `text`.
void appendSignalValue(std::string& text, const session::PlannedSignal& signal, std::span<const std::uint8_t> record);

// One record line appended to `text`: "%10.3f" seconds, then "  NAME=TEXT"
// for each signal of the record's DAQ list, and a line end. Numbers come from
// the shared printf-exact formatter, without a printf per line.
void appendRecordLine(std::string& text, const session::MeasurementPlan& plan, std::uint16_t daqList,
                      double seconds, std::span<const std::uint8_t> record);

} // namespace q7::tools
