#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "workbench/project/Project.h"

namespace q7::gui {

struct ExportReport {
  // Names relative to the zip's folder in entry order: "<F>.q7p" first, then
  // "a2l/..." and "dbc/...".
  std::vector<std::string> files;
  // References not in the zip, as the project holds them; a failed copy
  // adds " (" and the system's reason ")".
  std::vector<std::string> missing;
};

// What one export has collected so far.
struct ExportState {
  std::map<std::filesystem::path, std::string> copied; // canonical source -> name in the folder
  // Names given so far, in lower case: a zip unpacked on a file system that
  // ignores case must not see two of them as one file.
  std::set<std::string> usedNames;
  ExportReport report;
  std::filesystem::path exportFolder;
};

// Copies a referenced file into subFolder ("a2l" or "dbc") of the export
// folder under a free name (engine.a2l, engine_2.a2l, ...), once per file.
// Returns where it now lies, or nothing when it is missing or cannot be
// copied (then the report's missing list has one more entry).
std::optional<std::filesystem::path> collectProjectFile(ExportState& state, const std::filesystem::path& reference,
                                                        const std::string& subFolder);

// Packs the project with every A2L and DBC file it refers to into one zip:
// a folder named after the zip holding the project copy, a2l/ and dbc/.
// Staged in a private temporary folder, then written through a temporary
// file beside the zip that replaces it only when complete, so a failure
// leaves an old zip whole. The project is not changed.
Result<ExportReport> exportProjectZip(const Project& project, const std::filesystem::path& zipPath);

} // namespace q7::gui
