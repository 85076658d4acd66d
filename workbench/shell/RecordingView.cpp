// Opening a recording for viewing: the recording replaces the one viewed
// before, the scopes drop what they fetched, and its groups become catalogue
// sources so the browser lists them and displays find them by name.
#include <algorithm>
#include <cmath>
#include <set>

#include "a2l/DataType.h"
#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "session/QualifiedName.h"
#include "storage/DataGapText.h"
#include "storage/MetaJson.h"
#include "storage/Recording.h"
#include "storage/RecordingPacker.h"
#include "storage/RecordingPaths.h"
#include "workbench/displays/RecordingCatalogue.h"
#include "workbench/shell/App.h"

namespace q7::gui {

std::string recordingName(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // "run1.rec/" names the directory itself.
  if (name.empty()) name = path.parent_path().filename();
  return platform::pathToUtf8(name);
}

std::vector<CatalogSource> recordingCatalogSources(const std::string& name, const storage::RecordingInfo& info) {
  std::vector<CatalogSource> sources;
  for (std::size_t g = 0; g < info.groups.size(); ++g) {
    const storage::GroupInfo& group = info.groups[g];
    const std::string sourceName = group.ecu.empty() ? name : name + ": " + group.ecu;
    auto found = std::find_if(sources.begin(), sources.end(),
                              [&](const CatalogSource& source) { return source.ecuEntry.name == sourceName; });
    if (found == sources.end()) {
      sources.emplace_back();
      sources.back().ecuEntry.name = sourceName;
      found = sources.end() - 1;
    }
    for (std::size_t s = 0; s < group.signals.size(); ++s) {
      const storage::SignalInfo& signal = group.signals[s];
      // A name that several groups of the ECU hold is offered once per group,
      // as NAME@GROUP, the name the recording's lookup selects that group by.
      const std::string offered = storage::uniqueSignalName(info, g, s);
      CatalogEntry entry;
      entry.qualifiedName = session::qualifiedName(group.ecu, offered);
      entry.name = offered;
      entry.displayName = signal.displayName.empty() ? "" : signal.displayName + offered.substr(signal.name.size());
      entry.description = signal.description;
      entry.unit = signal.conversion.unit;
      entry.typeText = a2l::dataTypeName(signal.type);
      found->entries.push_back(std::move(entry));
    }
  }
  for (CatalogSource& source : sources) sortCatalogEntries(source.entries);
  return sources;
}

namespace {

// The recording at `path`, or its pack when the folder was packed away since
// it was chosen or offered.
std::filesystem::path packedAwayTo(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path;
  const std::filesystem::path packed = storage::packedPath(path);
  return std::filesystem::is_regular_file(packed, error) ? packed : path;
}

// Why a display's signal selects nothing in the recording because several
// groups hold its name (a layout saved before its recording held it twice):
// the groups and the names that select one, once per name.
std::vector<std::string> namesOfSeveralGroups(const storage::Recording& recording,
                                              const std::vector<DisplayState>& displays) {
  std::set<std::string> seen;
  std::vector<std::string> texts;
  for (const DisplayState& display : displays)
    for (const std::string& signal : display.signals) {
      if (!seen.insert(signal).second) continue;
      const Result<storage::SignalRef> found = recording.lookupSignal(signal);
      if (!found && found.error().code != ErrorCode::notFound) texts.push_back(found.error().message);
    }
  return texts;
}

} // namespace

void App::openRecording(const std::filesystem::path& path, bool live) {
  Result<std::unique_ptr<storage::Recording>> opened = storage::Recording::open(path);
  if (!opened) {
    log("recording: " + opened.error().text(), LogLevel::error);
    return;
  }
  showRecording(path, std::move(opened.value()), live);
}

void App::showRecordingSignals() {
  recordingCatalogue = recordingCatalogSources(recordingName(recordingPath), recording->info);
  mergeRecordingCatalog();
}

void App::startOpeningRecording(const std::filesystem::path& chosen) {
  // Its folder goes once the pack is written, which may be any moment now.
  if (const PackJob* packing = packJobOf(chosen)) {
    openWhenPacked = packing->directory;
    log("recording " + recordingName(chosen) + " is being packed: it opens once its pack is written");
    return;
  }
  const std::filesystem::path path = packedAwayTo(chosen);
  if (recordingOpening) {
    log("recording " + recordingName(path) + " not opened: " + recordingName(recordingOpening->path) +
            " is still opening",
        LogLevel::warning);
    return;
  }
  // A later choice wins over one that waits for its pack.
  openWhenPacked.reset();
  recordingOpening = std::make_unique<RecordingOpening>();
  recordingOpening->path = path;
  RecordingOpening* opening = recordingOpening.get();
  opening->thread = std::thread([opening] {
    opening->opened.emplace(storage::Recording::open(opening->path));
    opening->finished.store(true);
  });
}

void App::finishOpeningRecording() {
  if (!recordingOpening || !recordingOpening->finished.load()) return;
  std::unique_ptr<RecordingOpening> opening = std::move(recordingOpening);
  opening->thread.join();
  // A measurement started meanwhile: the view shows its recording.
  if (measuring || startInProgress) {
    log("recording " + recordingName(opening->path) +
            " not opened: a measurement runs - stop it to view another recording",
        LogLevel::warning);
    return;
  }
  Result<std::unique_ptr<storage::Recording>>& opened = *opening->opened;
  if (!opened) {
    log("recording: " + opened.error().text(), LogLevel::error);
    return;
  }
  showRecording(opening->path, std::move(opened.value()), false);
}

void App::showRecording(const std::filesystem::path& path, std::unique_ptr<storage::Recording> opened, bool live) {
  stopRecordingCheck();
  recording = std::move(opened);
  logRecordingWarnings(*recording);
  recordingPath = path;
  liveRecording = live;
  recordingGrowing = !live && recording->writerAtWork();
  recordingGrowthLookNs = 0;
  recordingEndSeconds = 0.0;
  recordingCheckRevision = recording->checkRevision();
  watchGrowingRecording();
  syncCursorTime.reset();
  for (DisplayState& display : displays) {
    display.fitRequest = true;
    display.follow = recordingGrowing;
    display.series.clear();
    display.seriesWidth = 0;
    display.seriesFrom = 0.0;
    display.seriesTo = 0.0;
    // The cursor moves into the new recording: the middle of what is shown.
    display.cursorTime = std::nan("");
  }
  const std::string name = recordingName(path);
  showRecordingSignals();
  log("recording " + name + " (" + recording->info.source + ")");
  for (const std::string& text : namesOfSeveralGroups(*recording, displays)) log("recording: " + text, LogLevel::warning);
  // What the recording lacks is said with it, as q7-rec's overview says it.
  if (recording->info.recordsDropped > 0) log(storage::droppedRecordsText(recording->info), LogLevel::warning);
  for (const storage::LinkLosses& losses : recording->info.linkLosses)
    log(storage::linkLossesText(losses), LogLevel::warning);
  for (const storage::DataGap& gap : recording->info.gaps)
    log(storage::gapText(gap, recording->info), LogLevel::warning);
  // What the opening found (a damaged packed file, a missing or unreadable
  // file of a group) is said here; what the queries and the check find
  // later comes through the warning handler.
  std::vector<std::string> damages = recording->openDamage();
  for (std::size_t g = 0; g < recording->info.groups.size(); ++g)
    for (const storage::FileDamage& damage : recording->damagedFiles(static_cast<std::uint16_t>(g)))
      damages.push_back(damage.message);
  for (const std::string& damage : damages) {
    recordingWarnings.fetch_add(1);
    log("recording: " + damage, LogLevel::warning);
  }
  if (live) return; // its own writer is at work: the queries check what they read
  if (recordingGrowing) {
    log("recording " + name + " is still being written: the view follows it");
    return; // the queries check the blocks they read; what grows is checked there
  }
  if (recording->info.writing) log("recording " + name + ": its writer ended without closing it", LogLevel::warning);
  startRecordingCheck();
}

// The records no query has read yet are checked in the background, so that
// what the reader leaves out is said soon after the opening, not first when
// a display shows that stretch.
void App::startRecordingCheck() {
  recordingCheck = std::make_unique<RecordingCheck>();
  RecordingCheck* check = recordingCheck.get();
  storage::Recording* checked = recording.get();
  check->checked = checked;
  check->thread = std::thread([check, checked] {
    for (std::size_t g = 0; g < checked->info.groups.size() && !check->stop.load(); ++g)
      checked->checkAllRecords(static_cast<std::uint16_t>(g), [check] { return !check->stop.load(); });
  });
}

// The scopes drew from the index and the pyramid at once; where the check
// has since left out records, they draw again without them.
void App::refetchWhereTheCheckLeftOut() {
  if (!recording) return;
  const std::uint64_t revision = recording->checkRevision();
  if (revision == recordingCheckRevision) return;
  recordingCheckRevision = revision;
  for (DisplayState& display : displays) display.seriesWidth = 0;
}

void App::stopRecordingCheck() {
  if (!recordingCheck) return;
  recordingCheck->stop.store(true);
  if (recordingCheck->thread.joinable()) recordingCheck->thread.join();
  recordingCheck.reset();
}

void App::watchGrowingRecording() {
  if (!recording || liveRecording || !recordingGrowing) return;
  const std::int64_t now = platform::steadyNs();
  if (recordingGrowthLookNs != 0 && now - recordingGrowthLookNs < 50'000'000) return;
  recordingGrowthLookNs = now;
  // Whether it still works is asked first: what it wrote before it ended is
  // then in the range.
  const bool atWork = recording->writerAtWork();
  for (std::size_t g = 0; g < recording->info.groups.size(); ++g)
    if (const auto range = recording->timeRange(static_cast<std::uint16_t>(g)))
      recordingEndSeconds = std::max(recordingEndSeconds, secondsSinceStart(range->second));
  if (atWork) return;
  recordingGrowing = false;
  for (DisplayState& display : displays) display.follow = false;
  // A writer that closed the recording replaced the description it made at the start.
  const Result<storage::RecordingInfo> described = storage::loadMeta(recordingPath);
  if (described.ok() && described.value().writing)
    log("recording " + recordingName(recordingPath) + ": its writer ended without closing it", LogLevel::warning);
  else
    log("recording " + recordingName(recordingPath) + ": its writer has ended");
}

double App::newestRecordingSeconds() const {
  return liveRecording ? secondsSinceStart(platform::steadyNs()) : recordingEndSeconds;
}

void App::logRecordingWarnings(storage::Recording& opened) {
  recordingWarnings.store(0);
  opened.setWarningHandler([this](const storage::Recording::Warning& warning) {
    recordingWarnings.fetch_add(1);
    log(warning.line(), LogLevel::warning);
  });
}

// A folder holding a recording's description is chosen as a recording,
// whatever its name; the files offered are packed recordings, never the
// group files inside a folder.
void App::openRecordingDialog(FileDialog::Callback chosen) {
  fileDialog.open("Open recording", FileDialog::Mode::OpenFileOrDirectory, recordingsPath(), {".q7rec"},
                  std::move(chosen), storage::holdsRecording);
}

void App::requestOpenRecording() {
  openRecordingDialog([this](const std::filesystem::path& chosen) {
                    // A measurement started while the dialog was open: the
                    // view shows its recording, which another must not replace.
                    if (measuring || startInProgress) {
                      log("recording " + recordingName(chosen) +
                              " not opened: a measurement runs - stop it to view another recording",
                          LogLevel::warning);
                      return;
                    }
                    startOpeningRecording(chosen);
                  });
}

} // namespace q7::gui
