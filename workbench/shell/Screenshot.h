#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "workbench/gui/PpmFile.h"

namespace q7::gui {

// The arguments of the ffmpeg run that turns raw bottom-up RGB frames on its
// standard input into an H.264 video; the path is one argument as it stands.
std::vector<std::string> ffmpegArguments(int width, int height, int fps, const std::string& path);

// Frames due after `elapsedNs` since the first written frame.
std::uint64_t videoFramesDue(std::int64_t elapsedNs, int fps);

} // namespace q7::gui
