#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace q7::gui {

// Writes a binary PPM ("P6\nW H\n255\n") of RGB rows given bottom row first,
// as OpenGL reads them back; the file holds the top row first. False when
// opening or writing failed.
bool writePpm(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bottomUpRgb);

// The arguments of the ffmpeg run that turns raw bottom-up RGB frames on its
// standard input into an H.264 video; the path is one argument as it stands.
std::vector<std::string> ffmpegArguments(int width, int height, int fps, const std::string& path);

// Frames due after `elapsedNs` since the first written frame.
std::uint64_t videoFramesDue(std::int64_t elapsedNs, int fps);

} // namespace q7::gui
