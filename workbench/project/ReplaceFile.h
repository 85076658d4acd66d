#pragma once
#include <filesystem>
#include <string_view>

namespace q7::gui {

// Writes the bytes to a temporary file beside the target, flushes it to disk
// and renames it over the target, so that a failure leaves an old file whole
// and no temporary file behind. An existing file keeps its permissions.
// False on any failure.
bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes);

} // namespace q7::gui
