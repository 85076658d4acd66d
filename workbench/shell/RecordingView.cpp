// Opening a recording for viewing: the recording replaces the one viewed
// before, the scopes drop what they fetched, and its groups become catalogue
// sources so the browser lists them and displays find them by name.
#include <algorithm>

#include "a2l/DataType.h"
#include "platform/ProcessServices.h"
#include "session/QualifiedName.h"
#include "storage/Recording.h"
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
  for (const storage::GroupInfo& group : info.groups) {
    const std::string sourceName = group.ecu.empty() ? name : name + ": " + group.ecu;
    auto found = std::find_if(sources.begin(), sources.end(),
                              [&](const CatalogSource& source) { return source.ecuEntry.name == sourceName; });
    if (found == sources.end()) {
      sources.emplace_back();
      sources.back().ecuEntry.name = sourceName;
      found = sources.end() - 1;
    }
    for (const storage::SignalInfo& signal : group.signals) {
      CatalogEntry entry;
      entry.qualifiedName = session::qualifiedName(group.ecu, signal.name);
      entry.name = signal.name;
      entry.displayName = signal.displayName;
      entry.description = signal.description;
      entry.unit = signal.conversion.unit;
      entry.typeText = a2l::dataTypeName(signal.type);
      found->entries.push_back(std::move(entry));
    }
  }
  for (CatalogSource& source : sources) sortCatalogEntries(source.entries);
  return sources;
}

void App::openRecording(const std::filesystem::path& path) {
  Result<std::unique_ptr<storage::Recording>> opened = storage::Recording::open(path);
  if (!opened) {
    log("recording: " + opened.error().text(), LogLevel::error);
    return;
  }
  recording = std::move(opened.value());
  logRecordingWarnings(*recording);
  recordingPath = path;
  liveRecording = false;
  for (DisplayState& display : displays) {
    display.fitRequest = true;
    display.follow = false;
    display.series.clear();
    display.seriesWidth = 0;
  }
  const std::string name = recordingName(path);
  recordingCatalogue = recordingCatalogSources(name, recording->info);
  mergeRecordingCatalog();
  log("recording " + name + " (" + recording->info.source + ")");
  // Each group's records are read once here, so that what the reader leaves
  // out is said with the opening, not when a display first shows the group.
  for (std::size_t g = 0; g < recording->info.groups.size(); ++g)
    (void)recording->recordCount(static_cast<std::uint16_t>(g));
}

void App::logRecordingWarnings(storage::Recording& opened) {
  opened.setWarningHandler([this](const std::string& text) { log(text, LogLevel::warning); });
}

void App::requestOpenRecording() {
  fileDialog.open("Open recording", FileDialog::Mode::OpenFileOrDirectory, recordingsPath(), {".rec", ".q7rec"},
                  [this](const std::filesystem::path& chosen) {
                    // A measurement started while the dialog was open: the
                    // view shows its recording, which another must not replace.
                    if (measuring || startInProgress) {
                      log("recording " + recordingName(chosen) +
                              " not opened: a measurement runs - stop it to view another recording",
                          LogLevel::warning);
                      return;
                    }
                    openRecording(chosen);
                  });
}

} // namespace q7::gui
