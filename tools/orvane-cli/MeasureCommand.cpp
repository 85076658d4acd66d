#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/SteadyClock.h"
#include "session/DataLosses.h"
#include "session/StatisticsText.h"
#include "storage/RecordingWriter.h"
#include "tools/orvane-cli/Commands.h"
#include "tools/orvane-cli/StopFlag.h"
#include "tools/orvane-cli/StopWatcher.h"
#include "xcp/DaqDecoder.h"

namespace q7::tools {

using platform::steadyNs;

namespace {

unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

std::int64_t deadlineAfter(std::int64_t startNs, double seconds) {
  return seconds > 0 ? startNs + static_cast<std::int64_t>(seconds * 1e9) : 0;
}

// "%.1f s: N records, ..." with the counters that are not zero and the
// recording's figures.
void printStatistics(const session::SessionStats& stats, double seconds, bool recording) {
  std::fprintf(stderr, "%.1f s: %s", seconds, session::countsText(stats).c_str());
  if (recording)
    std::fprintf(stderr, ", recorded %llu (dropped %llu)", ull(stats.writer.recordsWritten),
                 ull(stats.writer.recordsDropped));
  std::fprintf(stderr, "\n");
}

// "measure: DAQ list 0 (event 0) lost 49 records from 1.512 to 4.534 s:
// packets lost on the way", for the first few, on the recording's clock.
void printListLosses(const std::vector<session::ListLoss>& losses, std::uint64_t count,
                     const session::MeasurementPlan& plan) {
  constexpr std::size_t kShown = 5;
  for (std::size_t i = 0; i < losses.size() && i < kShown; ++i) {
    const session::ListLoss& loss = losses[i];
    std::string list = "DAQ list " + std::to_string(loss.list);
    if (loss.list < plan.daq.lists.size()) list += " (event " + std::to_string(plan.daq.lists[loss.list].event) + ")";
    // "an unknown number of records, up to 800, from ..."
    const char* pause = loss.count == xcp::LossCount::upTo ? "," : "";
    std::fprintf(stderr, "measure: %s lost %s%s from %.3f to %.3f s: %s\n", list.c_str(),
                 session::lostRecordsText(loss.records, loss.count).c_str(), pause, loss.fromSeconds, loss.toSeconds,
                 session::listLossCause(loss.cause).c_str());
  }
  const std::uint64_t shown = std::min<std::uint64_t>(losses.size(), kShown);
  if (count > shown) std::fprintf(stderr, "measure: and %llu more such stretches\n", ull(count - shown));
}

} // namespace

int cmdMeasure(session::Session& session, const ClientOptions& options, Console& console) {
  // -t and a stop signal also end a connect, a set-up or a stop that waits on
  // a slave. Until the handlers below, a stop signal ends the process as ever.
  // A recording that would be refused is refused before the ECU hears of
  // it: a connect alone takes an ECU from another master's measurement.
  if (!options.recordDir.empty()) {
    if (auto usable = storage::RecordingWriter::probeDirectory(options.recordDir); !usable) {
      printError("measure", usable.error());
      return kNotConnected;
    }
  }
  StopWatcher watcher(session);
  const std::int64_t connectNs = steadyNs();
  watcher.setDeadline(deadlineAfter(connectNs, options.durationSeconds));
  const auto connected = session.connect();
  if (!connected) {
    printError("connect", connected.error());
    if (!watcher.fired() || !xcp::isEndedPendingWait(connected.error())) return kNotConnected;
    // Cut short by the time limit: the slave did not let the connect end.
    printStatistics(session.statistics(), static_cast<double>(steadyNs() - connectNs) / 1e9, false);
    return 2;
  }
  // Before the first record is printed: a Ctrl-C that follows it must stop
  // the measurement, never end the process by the default action.
  installStopHandlers();
  session::MeasurementOptions measurement;
  measurement.signals = options.signals;
  measurement.recordingDir = options.recordDir;
  measurement.recordSink = &console;
  // The set-up gets a time limit of its own, unless the connect used it up
  // (and with it, perhaps, a DAQ query that the slave kept pending).
  const std::int64_t setUpNs = watcher.fired() ? connectNs : steadyNs();
  if (!watcher.fired()) watcher.setDeadline(deadlineAfter(setUpNs, options.durationSeconds));
  auto started = session.startMeasurement(std::move(measurement));
  if (!started) {
    printError("measure", started.error());
    if (!watcher.fired() || !xcp::isEndedPendingWait(started.error())) return kMeasureNotStarted;
    // Cut short by the stop: the slave did not let the start end.
    printStatistics(session.statistics(), static_cast<double>(steadyNs() - setUpNs) / 1e9, false);
    return 2;
  }
  const session::MeasurementPlan plan = std::move(started).value();
  console.setTimeOrigin(session.statistics().timeOriginNs);
  console.startPrinting(&plan, options.printEvery);

  const std::string recording = options.recordDir.empty() ? "" : ", recording to " + options.recordDir;
  std::fprintf(stderr, "measuring %zu signal(s) in %zu DAQ list(s), estimated bus load %.1f %%%s - Ctrl-C to stop\n",
               plan.signals.size(), plan.daq.lists.size(), plan.load.load * 100.0, recording.c_str());

  // A closed output ends the measurement like Ctrl-C, and so does the first
  // failed write of the recording: what follows could not be kept.
  const bool recordingOn = !options.recordDir.empty();
  const std::int64_t t0 = steadyNs();
  watcher.setDeadline(deadlineAfter(t0, options.durationSeconds));
  for (;;) {
    if (stopRequested.load() || session.state() == session::SessionState::failed) break;
    if (console.outputFailed()) break;
    if (recordingOn && session.statistics().writer.writeFailed) break;
    if (options.durationSeconds > 0 &&
        static_cast<double>(steadyNs() - t0) >= options.durationSeconds * 1e9)
      break;
    std::this_thread::sleep_for(kStopPollPeriod);
  }

  // The measurement's own time: what the stop and the recording's drain
  // take after it is no time of data.
  const double measuredSeconds = static_cast<double>(steadyNs() - t0) / 1e9;
  const session::SessionState endState = session.state();
  const auto stopped = session.stopMeasurement();
  if (!stopped) printError("stop", stopped.error());
  // The link is down at the end when the session was still reconnecting or
  // had given up, or when the stop got no answer: the session is then left
  // disconnected, where a stop that was answered leaves it connected.
  const bool linkLost = endState == session::SessionState::failed ||
                        endState == session::SessionState::reconnecting ||
                        session.state() == session::SessionState::disconnected;
  // The plan dies with this function; the lines still queued are printed first.
  console.stopPrinting();
  const bool outputFailed = console.outputFailed();
  if (outputFailed) std::fprintf(stderr, "measure: %s\n", console.outputError().c_str());
  if (const std::uint64_t leftOut = console.linesLeftOut(); leftOut > 0)
    std::fprintf(stderr, "measure: %llu record line(s) not printed: the output did not keep up\n", ull(leftOut));

  const session::SessionStats stats = session.statistics();
  printStatistics(stats, measuredSeconds, recordingOn);
  if (stats.writer.folderRemoved) {
    // Whatever else ended it: the records went nowhere from then on.
    std::fprintf(stderr, "measure: the recording folder %s was removed while it was written; the measurement stopped\n",
                 options.recordDir.c_str());
    return 2;
  }
  if (!stats.valuesStoppedBy.empty()) {
    // Another master's lists run in the slave: what came after is not this
    // client's data, and the link itself may be whole.
    if (const std::optional<double> last = console.lastRecordSeconds())
      std::fprintf(stderr, "measure: no values taken after %.3f s: %s\n", *last, stats.valuesStoppedBy.c_str());
    else
      std::fprintf(stderr, "measure: no values taken: %s\n", stats.valuesStoppedBy.c_str());
    return 2;
  }
  if (stats.daq.badPids > 0)
    std::fprintf(stderr,
                 "measure: %llu DTO(s) with PIDs this client did not set up were dropped: DAQ lists that the ECU "
                 "runs by itself or for another master\n",
                 ull(stats.daq.badPids));
  // Records a failed write lost were said with the write error.
  const bool recordingLacks = recordingOn && !stats.writer.writeFailed && stats.writer.recordsDropped > 0;
  if (recordingLacks)
    std::fprintf(stderr, "measure: the recording lacks %llu record(s): the disk did not keep up\n",
                 ull(stats.writer.recordsDropped));
  // Records whose time is a guess: across a stretch too long for the
  // arrival times, their short time stamps may have wrapped once more or
  // less than they were placed.
  const bool timeUncertain = stats.daq.wrapsUndecided > 0;
  if (timeUncertain)
    std::fprintf(stderr,
                 "measure: the time of %llu record(s) is uncertain: too long after the record before, the ECU's DAQ "
                 "time stamps may have wrapped once more or less%s\n",
                 ull(stats.daq.wrapsUndecided), recordingOn ? " (the recording marks each stretch)" : "");
  // Where the records went that no count of the link holds, and how many.
  printListLosses(stats.listLosses, stats.listLossCount, plan);
  // Data the ECU sent that never reached the records; cycles it missed
  // itself are no loss of this client's.
  const std::vector<session::DataLoss> losses = session::dataLosses(stats);
  if (!losses.empty())
    std::fprintf(stderr, "measure: data missing: %s\n", session::dataLossesText(losses).c_str());
  if (linkLost) {
    // A slave that answered the stop but never let it end: the stop's line
    // says so, and the link was there.
    if (!stopped && xcp::isEndedPendingWait(stopped.error())) return 2;
    // Last, so that it is what a user sees first: the data ends there. An
    // ECU that ended the session itself said why; the link may be whole.
    if (stats.ecuEndedSessionAt)
      std::fprintf(stderr, "measure: %s\n", session::ecuEndedSessionText(*stats.ecuEndedSessionAt).c_str());
    else if (stats.ecuOverloadedFrom)
      std::fprintf(stderr, "measure: the ECU indicated overload on every DTO from %.3f s on: no record came whole\n",
                   *stats.ecuOverloadedFrom);
    else if (const std::optional<double> last = console.lastRecordSeconds())
      std::fprintf(stderr, "measure: the link was lost at %.3f s, after the last record, and not regained\n", *last);
    else
      std::fprintf(stderr, "measure: the link was lost before the first record and not regained\n");
    return 2;
  }
  if (outputFailed || stats.writer.writeFailed) return 1;
  return recordingLacks || !losses.empty() || timeUncertain ? 2 : 0;
}

} // namespace q7::tools
