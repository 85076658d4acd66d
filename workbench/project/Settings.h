#pragma once
#include <filesystem>
#include <vector>

#include "platform/Result.h"
#include "workbench/project/ProjectImport.h"

namespace q7::gui {

// The per-user settings of the workbench (settings.json).
struct Settings {
  bool packRecordings = true;    // pack a recording into one .q7rec when its measurement ends
  bool reopenLastProject = false; // open the first recent project at start
  std::vector<std::filesystem::path> recentProjects; // newest first
  // Bytes a project import may unpack in all ("importSizeLimit", written
  // only when it is not the default).
  std::uint64_t importSizeLimit = kDefaultImportSizeLimit;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kMaxRecentProjects = 10;

// platform::userConfigDir() / "orvane" / "settings.json".
std::filesystem::path defaultSettingsPath();
// Where earlier versions kept it: userConfigDir() / "velmar" / "settings.json".
std::filesystem::path olderSettingsPath();

// A missing file gives the defaults; for the default path the older folder
// is read first. Errors read "<path>: " and the JSON library's text.
Result<Settings> loadSettings(const std::filesystem::path& path);

// Creates the folder and replaces the file whole (platform::replaceFile:
// "cannot write <path>: <reason>" and the like).
Result<void> saveSettings(const std::filesystem::path& path, const Settings& settings);

// Moves or inserts the path at the front and keeps at most 10 entries.
void addRecentProject(Settings& settings, const std::filesystem::path& path);

} // namespace q7::gui
