#pragma once
// Paths as the workbench names them in its messages: in full, so that a
// relative one says where it was looked for.
#include <filesystem>

namespace q7::gui {

// The path made absolute against the current folder, in normal form; an
// empty path, or one whose folder cannot be found, as it stands.
std::filesystem::path fullPath(const std::filesystem::path& path);

} // namespace q7::gui
