#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "storage/RecordingInfo.h"
#include "workbench/catalogue/Catalogue.h"

namespace q7::gui {

// The name a recording is shown under: the last component of its path, the
// directory's own name for a path that ends with a separator.
std::string recordingName(const std::filesystem::path& path);

// One source per distinct source name ("NAME: ECU", or NAME for a group
// without ECU) in the order the groups first name it, its rows sorted by name.
// The rows carry the qualified names the live catalogue gives the same signals;
// a name that several groups of one source hold gets "@GROUP" (the group's
// name, or its number where that is not unique), in the name, the display
// name and the qualified name, so that each row selects its own group.
std::vector<CatalogSource> recordingCatalogSources(const std::string& name, const storage::RecordingInfo& info);

} // namespace q7::gui
