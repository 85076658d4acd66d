#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PipedProgram.h"

namespace q7::gui {

// Records frames of the main window through an external ffmpeg, started
// with an argument vector (platform::PipedProgram): no shell sees the path.
// The destructor closes the pipe, which lets ffmpeg finish the file, and
// waits for it.
class VideoRecorder {
public:
  VideoRecorder(int width, int height, int fps);

  // False when ffmpeg cannot be started.
  bool start(const std::string& path);
  bool isOpen() const { return ffmpeg.running(); }
  // How many copies of the current frame are due now (0: none); the first
  // call starts the clock.
  std::uint64_t framesToWrite(std::int64_t nowNs);
  // Writes the buffer as one frame; write errors are not reported.
  void writeFrame();

  int width;
  int height;
  int fps;
  platform::PipedProgram ffmpeg;
  std::vector<std::uint8_t> buffer; // width * height * 3, zero-filled
  std::int64_t startNs = 0;
  std::uint64_t framesWritten = 0;
};

} // namespace q7::gui
