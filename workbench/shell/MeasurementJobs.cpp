// Measurement control on the worker: start, stop, polling of values that are
// not measured, writing; and the packing of finished recordings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <ctime>
#include <set>

#include "platform/FolderCreation.h"
#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "session/DataLosses.h"
#include "session/StatisticsText.h"
#include "session/Workspace.h"
#include "storage/Recording.h"
#include "storage/RecordingPacker.h"
#include "workbench/displays/RecordingCatalogue.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/shell/App.h"
#include "workbench/shell/FullPath.h"
#include "workbench/shell/RecordingFolder.h"

namespace q7::gui {
namespace {

// Appends under the App mutex (held by the caller) and mirrors to standard error.
void appendLocked(App::SharedState& shared, const std::string& text, LogLevel level = LogLevel::info) {
  writeToProcessLog(level, text);
  appendLogLine(shared.logLines, shared.droppedLines, level, text);
}

// Counts a start job as finished however it ends, so that a start that failed
// or threw never keeps further starts back.
class StartFinished {
public:
  explicit StartFinished(App::SharedState& shared) : shared_(shared) {}
  ~StartFinished() {
    std::lock_guard lock(shared_.mutex);
    ++shared_.startsFinished;
  }
  StartFinished(const StartFinished&) = delete;
  StartFinished& operator=(const StartFinished&) = delete;

private:
  App::SharedState& shared_;
};

// The counters the status line and its tooltips show.
std::string shownCounters(const session::SessionStats& stats) { return session::countsText(stats); }
auto shownCounters(const session::DbcSourceStats& stats) {
  return std::make_tuple(stats.frames, stats.records, stats.shortFrames);
}

template <class Stats>
bool sameShownCounters(const std::map<std::string, Stats>& a, const std::map<std::string, Stats>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && shownCounters(x.second) == shownCounters(y.second);
  });
}

// A recording's path as the log shows it: in full, since a project without a
// file records below the folder the workbench was started in.
std::string fullPathText(const std::filesystem::path& path) { return platform::pathToUtf8(fullPath(path)); }

} // namespace

std::filesystem::path App::recordingsPath() const { return projectRecordingsPath(project); }

std::optional<App::MeasurementStart> App::measurementStart() const {
  MeasurementStart start;
  std::set<std::string> listed;
  for (const DisplayState& display : displays) {
    for (const std::string& name : display.signals) {
      const CatalogEntry* entry = findCatalogEntry(name);
      const CatalogSource* source = findSource(name);
      if (entry == nullptr || entry->isParameter || source == nullptr || source->isBus) continue;
      std::string text = name + "@" + std::to_string(eventOfSignal(name));
      if (listed.insert(text).second) start.signals.push_back(std::move(text));
    }
  }
  bool anyBus = false;
  for (const CatalogSource& source : liveCatalogue) anyBus = anyBus || source.isBus;
  if (start.signals.empty() && !anyBus) return std::nullopt;
  // Absolute, so that every message about it names where it is: a project
  // without a file records below the folder the workbench was started in.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(recordingsPath(), error);
  start.dir = (error ? recordingsPath() : folder.lexically_normal()) / (recordingStamp(std::time(nullptr)) + ".rec");
  return start;
}

void App::postStartMeasurement() {
  {
    // Read now, not at the last update: a --measure start that found nothing
    // connected may have finished since, and its retry must not be lost.
    std::lock_guard lock(shared.mutex);
    if (startsPosted != shared.startsFinished) return;
  }
  std::optional<MeasurementStart> start = measurementStart();
  if (!start) {
    log("nothing to measure: drag measurements from the signal browser into a display", LogLevel::warning);
    return;
  }
  ++startsPosted;
  worker.post([this, start = std::move(*start)] {
    const StartFinished finished(shared);
    doStartMeasurement(start.signals, start.dir);
  });
}

void App::postStartMeasurementAfterConnect() {
  // Nothing to measure is said once something is connected, as without this shortcut.
  std::optional<MeasurementStart> start = measurementStart();
  if (!start) return;
  measureAtStart = false;
  ++startsPosted;
  worker.post([this, start = std::move(*start)] {
    const StartFinished finished(shared);
    doStartMeasurementIfConnected(start);
  });
}

void App::doStartMeasurementIfConnected(const MeasurementStart& start) {
  if (anyActive(workspaceStates())) {
    doStartMeasurement(start.signals, start.dir);
    return;
  }
  std::lock_guard lock(shared.mutex);
  shared.measureAtStartReturned = true;
}

void App::doStartMeasurement(const std::vector<std::string>& signals, const std::filesystem::path& stampedDir) {
  // Where this fails, the writer's start says why.
  (void)platform::createFolders(stampedDir.parent_path());
  // Chosen here, on the one worker, so two starts within a second cannot pick the same folder.
  const std::filesystem::path dir = freeRecordingDir(stampedDir.parent_path(), stampedDir.stem().string());
  latestValues.clear();
  {
    // Before the start: a session may tell a loss as soon as it measures.
    std::lock_guard lock(shared.mutex);
    shared.losses.start(platform::steadyNs());
  }
  session::Workspace::MeasurementRequest request{signals, dir, &latestValues};
  Result<std::vector<session::Workspace::SourcePlan>> started = workspace->startMeasurement(request);
  if (!started) {
    {
      std::lock_guard lock(shared.mutex);
      shared.losses.stop();
    }
    log("measurement: " + started.error().text(), LogLevel::error);
    return;
  }
  std::vector<MeasuredSignal> measured;
  std::string summary;
  for (const session::Workspace::SourcePlan& source : started.value()) {
    for (const session::PlannedSignal& planned : source.plan.signals) {
      measured.push_back({session::qualifiedName(source.name, planned.spec.name), planned.spec,
                          static_cast<std::uint16_t>(source.groupBase + planned.daqList),
                          static_cast<std::uint16_t>(planned.recordOffset)});
    }
    char piece[160];
    const char* separator = summary.empty() ? "" : "; ";
    if (source.isBus) {
      std::snprintf(piece, sizeof piece, "%s%s: all %zu DBC signal(s)", separator, source.name.c_str(),
                    source.plan.signals.size());
    } else {
      std::snprintf(piece, sizeof piece, "%s%s: %zu signal(s), %zu DAQ list(s), bus load %.1f %%", separator,
                    source.name.c_str(), source.plan.signals.size(), source.plan.daq.lists.size(),
                    source.plan.load.load * 100.0);
    }
    summary += piece;
  }
  measurementRecording = dir;
  busSilence.reset();
  recordingDropsTold = false;
  std::lock_guard lock(shared.mutex);
  shared.measuredSignals = std::move(measured);
  ++shared.measuredRevision;
  shared.recordingToOpen = dir;
  publishStateLocked();
  appendLocked(shared, "measuring - " + summary + ", recording " + fullPathText(dir));
}

void App::postStopMeasurement() {
  stopRequest->raise();
  worker.post([this] {
    doStopMeasurement();
    stopRequest->lower();
  });
}

void App::doStopMeasurement() {
  if (!workspace->isMeasuring()) return;
  const session::StopResult stopped = workspace->stopMeasurement();
  if (stopped.ecuError) log("stop: " + stopped.ecuError->text(), LogLevel::error);
  if (stopped.recordingError) {
    // After a failed write the recording ends with what reached its files;
    // the writer's error names the file and the reason.
    if (workspace->recordingStats().writeFailed)
      log("recording: " + stopped.recordingError->text() + " - measurement stopped", LogLevel::error);
    else
      log("stop: " + stopped.recordingError->text(), LogLevel::error);
  }
  std::map<std::string, session::SessionStats> ecuStats;
  std::map<std::string, session::DbcSourceStats> busStats;
  for (const session::SessionSlot& slot : workspace->ecus()) ecuStats[slot.name] = slot.session->statistics();
  for (const session::BusSlot& slot : workspace->buses()) busStats[slot.name] = slot.source->statistics();
  const storage::WriterStats recording = workspace->recordingStats();
  busSilence.reset();
  std::lock_guard lock(shared.mutex);
  shared.silentBuses.clear();
  shared.ecuStatistics = ecuStats;
  shared.busStatistics = busStats;
  shared.busRecordingStatistics = recording;
  publishStateLocked();
  char line[400];
  for (const auto& [name, stats] : busStats) {
    std::string shortText =
        stats.shortFrames != 0 ? ", " + std::to_string(stats.shortFrames) + " frames shorter than their signals" : "";
    const std::string lost = session::busLossText(stats);
    if (!lost.empty()) shortText += ", " + lost;
    // A silence is data missing too: the recording has a gap there.
    const std::string silent = session::busSilenceText(stats);
    if (!silent.empty()) shortText += ", " + silent;
    std::snprintf(line, sizeof line, "%s: %llu frames, %llu records%s", name.c_str(),
                  static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.records),
                  shortText.c_str());
    // Frames the adapter lost are data missing, as an ECU's lost packets are.
    appendLocked(shared, std::string("measurement stopped - ") + line,
                 lost.empty() && silent.empty() ? LogLevel::info : LogLevel::warning);
  }
  // What the client's summary line counts, and what the ECU met on the way.
  for (const auto& [name, stats] : ecuStats) {
    // Data the ECU sent that never reached the records is a warning, as
    // the client's exit status 2 is.
    const bool failed = shared.losses.failed(name);
    const bool lacking = !session::dataLosses(stats).empty() || !stats.listLosses.empty();
    appendLocked(shared, "measurement stopped - " + name + ": " + session::countsText(stats) + shared.losses.stopText(name),
                 failed ? LogLevel::error : lacking ? LogLevel::warning : LogLevel::info);
  }
  shared.losses.stop();
  std::snprintf(line, sizeof line, "recording %s: %llu records on disk, %llu dropped",
                platform::pathToUtf8(measurementRecording.filename()).c_str(),
                static_cast<unsigned long long>(recording.recordsWritten),
                static_cast<unsigned long long>(recording.recordsDropped));
  appendLocked(shared, line, recording.recordsDropped != 0 ? LogLevel::warning : LogLevel::info);
}

void App::postPoll() {
  std::vector<std::string> texts;
  std::vector<std::string> numbers;
  auto isMeasured = [this](const std::string& name) {
    for (const MeasuredSignal& signal : measuredSignals)
      if (signal.name == name) return true;
    return false;
  };
  for (const DisplayState& display : displays) {
    if (display.kind == DisplayKind::Scope) continue;
    std::vector<std::string>& list = display.kind == DisplayKind::Bars ? numbers : texts;
    for (const std::string& name : display.signals) {
      const CatalogSource* source = findSource(name);
      if (isMeasured(name) || source == nullptr || source->isBus) continue;
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
  }
  pollPending.store(true);
  worker.postPoll([this, texts = std::move(texts), numbers = std::move(numbers)] { doPoll(texts, numbers); });
}

void App::doPoll(const std::vector<std::string>& texts, const std::vector<std::string>& numbers) {
  // The first failed write of the recording ends the measurement, as in
  // orvane-cli: nothing measured after it could be kept.
  if (workspace->isMeasuring() && workspace->recordingStats().writeFailed) doStopMeasurement();
  PollRound round;
  auto readable = [this, &round](const std::string& name) -> std::pair<session::Session*, std::string> {
    auto [ecu, signal] = session::splitQualifiedName(name);
    session::Session* session = workspace->findEcu(ecu);
    if (session == nullptr) return {nullptr, {}};
    session::SessionState state = session->state();
    if (state != session::SessionState::connected && state != session::SessionState::measuring) {
      // Its values stay as last read; a failure after it connects again is news.
      pollFailures.erase(std::string(ecu));
      return {nullptr, {}};
    }
    round.polled.emplace(ecu, state);
    return {session, std::string(signal)};
  };
  // A read that failed because the link went away meanwhile leaves what was
  // read before: it stays shown, as not current, until the ECU is back.
  auto lostDuringTheRead = [](const session::Session& session) {
    const session::SessionState state = session.state();
    return state != session::SessionState::connected && state != session::SessionState::measuring;
  };
  auto failed = [&round](const std::string& name, const Error& error) {
    PollRound::Failure& failure = round.failures[std::string(session::splitQualifiedName(name).first)];
    if (failure.count++ == 0) failure.line = name + ": read: " + error.text();
  };
  std::map<std::string, std::string> valueTexts;
  std::map<std::string, double> values;
  std::map<std::string, std::string> valueErrors; // of the numbers
  for (const std::string& name : texts) {
    auto [session, signal] = readable(name);
    if (session == nullptr) continue;
    Result<std::string> text = session->readText(signal);
    if (!text) failed(name, text.error());
    if (!text && lostDuringTheRead(*session)) continue;
    valueTexts[name] = text ? text.value() : "ERR " + text.error().text();
  }
  for (const std::string& name : numbers) {
    auto [session, signal] = readable(name);
    if (session == nullptr) continue;
    // A bar shows the error of its read, as a values display does.
    Result<double> value = session->readValue(signal);
    if (value) {
      values[name] = value.value();
    } else {
      failed(name, value.error());
      if (!lostDuringTheRead(*session)) valueErrors[name] = "ERR " + value.error().text();
    }
  }
  const std::int64_t readNs = platform::steadyNs();
  reportPollFailures(round);
  watchBusSilence();
  std::map<std::string, session::SessionStats> ecuStats;
  std::map<std::string, session::DbcSourceStats> busStats;
  for (const session::SessionSlot& slot : workspace->ecus()) ecuStats[slot.name] = slot.session->statistics();
  for (const session::BusSlot& slot : workspace->buses()) busStats[slot.name] = slot.source->statistics();
  storage::WriterStats recordingStats = workspace->recordingStats();
  // Records the disk could not take are told when they begin, not only in
  // the count at the stop; a failed write was told with its error.
  if (workspace->isMeasuring() && recordingStats.recordsDropped > 0 && !recordingStats.writeFailed &&
      !recordingDropsTold) {
    recordingDropsTold = true;
    log("recording: the disk does not keep up, records are being dropped", LogLevel::warning);
  }
  {
    std::lock_guard lock(shared.mutex);
    // Only what changes the screen asks for a frame: values the same as
    // before, and counters the same in what the status line shows, are no news.
    bool changed = !sameShownCounters(shared.ecuStatistics, ecuStats) ||
                   !sameShownCounters(shared.busStatistics, busStats) ||
                   shared.busRecordingStatistics.recordsDropped != recordingStats.recordsDropped;
    for (auto& [name, text] : valueTexts) {
      std::string& shown = shared.valueTexts[name];
      changed = changed || shown != text;
      shown = std::move(text);
      shared.valueReadNs[name] = readNs;
    }
    for (const auto& [name, value] : values) {
      auto [at, added] = shared.polledValues.try_emplace(name, value);
      // NaN never equals itself: a value that stays NaN is no change.
      changed = changed || added || !(at->second == value || (std::isnan(at->second) && std::isnan(value)));
      at->second = value;
      changed = shared.polledErrors.erase(name) != 0 || changed;
      shared.valueReadNs[name] = readNs;
    }
    for (auto& [name, error] : valueErrors) {
      changed = shared.polledValues.erase(name) != 0 || changed;
      std::string& shown = shared.polledErrors[name];
      changed = changed || shown != error;
      shown = std::move(error);
    }
    if (changed) ++shared.valuesRevision;
    publishStateLocked();
    shared.ecuStatistics = std::move(ecuStats);
    shared.busStatistics = std::move(busStats);
    shared.busRecordingStatistics = recordingStats;
  }
  pollPending.store(false);
}

void App::watchBusSilence() {
  const std::int64_t now = platform::steadyNs();
  for (const session::BusSlot& slot : workspace->buses()) {
    if (!slot.source->isMeasuring()) continue;
    const std::optional<BusSilenceWatch::Change> change =
        busSilence.look(slot.name, slot.source->statistics().frames, now, slot.source->silenceLimitNs());
    if (!change) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(change->quietNs) / 1e9);
    if (change->silent) log(slot.name + " silent: no frame for " + seconds, LogLevel::warning);
    else log(slot.name + ": frames again after " + seconds + " without", LogLevel::info);
  }
  std::set<std::string> silent = busSilence.silentBuses();
  std::lock_guard lock(shared.mutex);
  shared.silentBuses = std::move(silent);
}

void App::reportPollFailures(const PollRound& round) {
  for (const auto& [ecu, state] : round.polled) {
    auto failure = round.failures.find(ecu);
    if (failure == round.failures.end()) {
      pollFailures.erase(ecu);
      continue;
    }
    auto [reported, added] = pollFailures.try_emplace(ecu, state);
    if (!added && reported->second == state) continue;
    reported->second = state;
    const std::size_t more = failure->second.count - 1;
    log(failure->second.line + (more == 0 ? "" : " (and " + std::to_string(more) + " more read(s) of " + ecu + ")"),
        LogLevel::warning);
  }
}

void App::postWrite(const std::string& name, const std::string& value, bool allowMeasurement) {
  worker.post([this, name, value, allowMeasurement] { doWrite(name, value, allowMeasurement); });
}

void App::doWrite(const std::string& name, const std::string& value, bool allowMeasurement) {
  auto [ecu, signal] = session::splitQualifiedName(name);
  session::Session* session = workspace->findEcu(ecu);
  if (session == nullptr) {
    log(name + ": unknown ECU", LogLevel::error);
    return;
  }
  Result<void> written = session->write(signal, value, allowMeasurement);
  if (!written) {
    log("write " + name + " = " + value + ": " + written.error().text(), LogLevel::error);
    return;
  }
  Result<std::string> readBack = session->readText(signal);
  if (readBack) noteWrittenValue(std::string(ecu), std::string(signal), readBack.value());
  std::lock_guard lock(shared.mutex);
  shared.valueTexts[name] = readBack ? readBack.value() : "?";
  shared.valueReadNs[name] = platform::steadyNs();
  ++shared.valuesRevision;
  appendLocked(shared, "write " + name + " = " + (readBack ? readBack.value() : value));
}

void App::packStoppedRecording() {
  const std::filesystem::path dir = *recordingToPack;
  recordingToPack.reset();
  if (packRecordings) startPacking(dir);
}

void App::startPacking(const std::filesystem::path& dir) {
  auto job = std::make_unique<PackJob>();
  job->directory = dir;
  job->packedPath = storage::packedPath(dir);
  PackJob* raw = job.get();
  job->thread = std::thread([raw] {
    Result<storage::PackOutcome> packed = storage::packRecording(
        raw->directory, raw->packedPath,
        [raw](std::uint64_t done, std::uint64_t total) {
          raw->done.exchange(done);
          raw->total.exchange(total);
          return !raw->cancel.load();
        },
        true, [raw](const std::string& text) { raw->notes.push_back(text); });
    if (!packed) raw->error = packed.error().text();
    raw->finished.exchange(true);
  });
  packJobs.push_back(std::move(job));
}

void App::packingFinished() {
  for (std::size_t i = 0; i < packJobs.size();) {
    PackJob& job = *packJobs[i];
    if (!job.finished.load()) {
      ++i;
      continue;
    }
    job.thread.join();
    for (const std::string& note : job.notes)
      log("packing " + platform::pathToUtf8(job.directory.filename()) + ": " + note, LogLevel::warning);
    if (!job.error.empty()) {
      log("packing " + platform::pathToUtf8(job.directory.filename()) + ": " + job.error + " - the directory stays",
          LogLevel::error);
    } else if (!job.notes.empty()) {
      // What the pack left out may still be in the directory: the packer
      // kept it, and the view stays on it.
      std::error_code error;
      std::uintmax_t size = std::filesystem::file_size(job.packedPath, error);
      log("recording packed: " + fullPathText(job.packedPath) + packedSizeText(error ? 0 : size) +
              " - it leaves out what is told above, the directory stays",
          LogLevel::warning);
    } else {
      std::error_code error;
      std::uintmax_t size = std::filesystem::file_size(job.packedPath, error);
      log("recording packed: " + fullPathText(job.packedPath) + packedSizeText(error ? 0 : size));
      if (recording && recordingPath == job.directory) {
        Result<std::unique_ptr<storage::Recording>> packed = storage::Recording::open(job.packedPath);
        if (packed) {
          // A check of the folder reads the recording it was started on: it
          // ends before that goes, and goes on with the pack.
          const bool checking = recordingCheck != nullptr;
          stopRecordingCheck();
          recording = std::move(packed.value());
          logRecordingWarnings(*recording);
          recordingPath = job.packedPath;
          recordingCheckRevision = recording->checkRevision();
          for (DisplayState& display : displays) display.seriesWidth = 0;
          if (checking) startRecordingCheck();
          // As an explicit open of the pack would: its signals in the
          // browser under its name, and a word of where the view now is.
          showRecordingSignals();
          log("recording " + recordingName(recordingPath) + " (" + recording->info.source + "): the view shows the pack");
        } else {
          log("recording packed, but it cannot be opened: " + packed.error().text() +
                  " - the view keeps the recording as it was",
              LogLevel::error);
        }
      }
    }
    const bool wanted = openWhenPacked && sameFolder(*openWhenPacked, job.directory);
    const std::filesystem::path opened = job.error.empty() && job.notes.empty() ? job.packedPath : job.directory;
    packJobs.erase(packJobs.begin() + static_cast<std::ptrdiff_t>(i));
    if (wanted) {
      openWhenPacked.reset();
      if (!recording || recordingPath != opened) startOpeningRecording(opened);
    }
  }
}

const App::PackJob* App::packJobOf(const std::filesystem::path& dir) const {
  for (const std::unique_ptr<PackJob>& job : packJobs)
    if (sameFolder(job->directory, dir)) return job.get();
  return nullptr;
}

} // namespace q7::gui
