#pragma once
#include <filesystem>

#include "platform/Result.h"

namespace q7::gui {

// Unpacks an exported project zip into destination / <its one folder> and
// returns the path of the project file in it. Every entry name is checked
// before anything is written; a folder that exists already is refused, and
// a failed unpack removes the folder again.
Result<std::filesystem::path> importProjectZip(const std::filesystem::path& zipPath,
                                               const std::filesystem::path& destination);

} // namespace q7::gui
