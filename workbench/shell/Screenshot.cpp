#include "workbench/shell/Screenshot.h"

namespace q7::gui {

std::vector<std::string> ffmpegArguments(int width, int height, int fps, const std::string& path) {
  return {"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format", "rgb24",
          "-video_size", std::to_string(width) + "x" + std::to_string(height), "-framerate", std::to_string(fps),
          "-i", "-", "-vf", "vflip", "-c:v", "libx264", "-preset", "veryfast", "-crf", "10", "-pix_fmt", "yuv444p",
          // "--" would not stop ffmpeg's option parsing; "file:" keeps a path
          // that starts with '-' or names a protocol an output file.
          "file:" + path};
}

std::uint64_t videoFramesDue(std::int64_t elapsedNs, int fps) {
  if (elapsedNs < 0 || fps <= 0) return 1;
  return static_cast<std::uint64_t>(static_cast<double>(elapsedNs) / 1e9 * fps) + 1;
}

} // namespace q7::gui
