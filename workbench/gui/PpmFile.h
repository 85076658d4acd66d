#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

namespace q7::gui {

// Writes a binary PPM ("P6\nW H\n255\n") of RGB rows given bottom row first,
// as OpenGL reads them back; the file holds the top row first. False when
// opening or writing failed.
bool writePpm(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bottomUpRgb);

} // namespace q7::gui
