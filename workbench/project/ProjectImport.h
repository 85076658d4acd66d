#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/Result.h"

namespace q7::gui {

// Far above any real project with its A2L and DBC files, far below what a
// zip of a few megabytes can claim to hold.
inline constexpr std::uint64_t kDefaultImportSizeLimit = std::uint64_t{2} << 30;

// Unpacks an exported project zip into destination / <its one folder> and
// returns the path of the project file in it. Every entry name and size is
// checked before anything is written: the entries together may unpack to at
// most sizeLimit bytes and must fit the free space of the destination, and
// an entry over 1 MiB may not claim more than 1000 bytes per byte stored. A
// folder that exists already is refused; an entry that holds more or less
// than its header declares, like any failed unpack, removes the folder again.
Result<std::filesystem::path> importProjectZip(const std::filesystem::path& zipPath,
                                               const std::filesystem::path& destination,
                                               std::uint64_t sizeLimit = kDefaultImportSizeLimit);

} // namespace q7::gui
