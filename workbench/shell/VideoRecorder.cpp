/*
 * Pipes raw RGB frames to ffmpeg at a fixed rate: after start(), framesToWrite() tells how many
 * writeFrame() calls, each sending the current buffer, catch up with the clock.
 */
#include "workbench/shell/VideoRecorder.h"

#include "workbench/shell/Screenshot.h"

namespace q7::gui {

VideoRecorder::VideoRecorder(int width, int height, int fps)
    : width(width), height(height), fps(fps),
      buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0) {}

bool VideoRecorder::start(const std::string& path) {
  std::vector<std::string> argv = ffmpegArguments(width, height, fps, path);
  auto started = platform::PipedProgram::start(argv);
  if (!started) return false;
  ffmpeg = std::move(started).value();
  return true;
}

std::uint64_t VideoRecorder::framesToWrite(std::int64_t nowNs) {
  // Time counts from the first written frame; 0.5 s later at 30 fps, 16 are due.
  if (framesWritten == 0) startNs = nowNs;
  const std::uint64_t due = videoFramesDue(nowNs - startNs, fps);
  return due > framesWritten ? due - framesWritten : 0;
}

void VideoRecorder::writeFrame() {
  (void)ffmpeg.write(buffer.data(), buffer.size());
  ++framesWritten;
}

} // namespace q7::gui
