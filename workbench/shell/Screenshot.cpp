#include "workbench/shell/Screenshot.h"

#include <fstream>

namespace q7::gui {

bool writePpm(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bottomUpRgb) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (width <= 0 || height <= 0 || bottomUpRgb.size() < row * static_cast<std::size_t>(height)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = height - 1; y >= 0 && out; --y)
    out.write(reinterpret_cast<const char*>(bottomUpRgb.data() + row * static_cast<std::size_t>(y)),
              static_cast<std::streamsize>(row));
  out.close();
  return !out.fail();
}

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
