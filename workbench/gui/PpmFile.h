#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/Result.h"

namespace q7::gui {

// Writes a binary PPM ("P6\nW H\n255\n") of RGB rows given bottom row first,
// as OpenGL reads them back; the file holds the top row first. Written beside
// the file and renamed over it (platform::FileReplacement), so an earlier
// screenshot stays whole when this one fails. The error names the file and
// the reason.
Result<void> writePpm(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bottomUpRgb);

} // namespace q7::gui
