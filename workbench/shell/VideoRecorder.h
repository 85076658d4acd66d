#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace q7::gui {

// Records frames of the main window through an external ffmpeg, started
// with posix_spawnp and an argument vector: no shell sees the path.
class VideoRecorder {
public:
  VideoRecorder(int width, int height, int fps);
  // Closes the pipe, which lets ffmpeg finish the file, and waits for it.
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // False when ffmpeg cannot be started.
  bool start(const std::string& path);
  bool isOpen() const { return pipeFd >= 0; }
  // How many copies of the current frame are due now (0: none); the first
  // call starts the clock.
  std::uint64_t framesToWrite(std::int64_t nowNs);
  // Writes the buffer as one frame; write errors are not reported.
  void writeFrame();

  int width;
  int height;
  int fps;
  int pipeFd = -1;
  pid_t child = -1;
  std::vector<std::uint8_t> buffer; // width * height * 3, zero-filled
  std::int64_t startNs = 0;
  std::uint64_t framesWritten = 0;
};

} // namespace q7::gui
