#pragma once
#include <filesystem>

#include "platform/Result.h"
#include "workbench/project/Project.h"

namespace q7::gui {

// Reads a ".q7p" file (comments allowed). Relative A2L and DBC paths are
// joined to the file's folder. Errors name the file: "<path>: ...".
Result<Project> readProject(const std::filesystem::path& path);

// Writes the project through a temporary file renamed over the target
// (platform::replaceFile), so a failure leaves an old file byte for byte.
// Keys sorted, two spaces per level, a final line feed: the same project
// always gives the same bytes.
// Sets project.path on success only.
Result<void> writeProject(const std::filesystem::path& path, Project& project);

// How A2L and DBC paths that lie outside the project's folder are written:
// relative with ".." steps, or absolute (for a copy that is moved elsewhere,
// where a relative step out of its folder would point nowhere).
enum class OutsidePaths { relative, absolute };
Result<void> writeProject(const std::filesystem::path& path, Project& project, OutsidePaths outside);

// The form of a referenced file's path that a project file at projectFile
// stores: relative to its folder where one exists, else the path unchanged.
std::filesystem::path projectRelativePath(const std::filesystem::path& path, const std::filesystem::path& projectFile,
                                          OutsidePaths outside = OutsidePaths::relative);

// The folder for new recordings: recordingsDir as it stands when absolute or
// when the project has no file yet, else taken from the project file's
// folder (not normalised). App::recordingsPath returns this.
std::filesystem::path projectRecordingsPath(const Project& project);

} // namespace q7::gui
