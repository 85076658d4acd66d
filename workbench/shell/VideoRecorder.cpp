#include "workbench/shell/VideoRecorder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "workbench/shell/Screenshot.h"

extern char** environ;

namespace q7::gui {

VideoRecorder::VideoRecorder(int width, int height, int fps)
    : width(width), height(height), fps(fps),
      buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0) {}

VideoRecorder::~VideoRecorder() {
  if (pipeFd >= 0) close(pipeFd);
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool VideoRecorder::start(const std::string& path) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  std::vector<std::string> arguments = ffmpegArguments(width, height, fps, path);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int status = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (status != 0) {
    close(fds[1]);
    return false;
  }
  child = pid;
  pipeFd = fds[1];
  return true;
}

std::uint64_t VideoRecorder::framesToWrite(std::int64_t nowNs) {
  if (framesWritten == 0) startNs = nowNs;
  const std::uint64_t due = videoFramesDue(nowNs - startNs, fps);
  return due > framesWritten ? due - framesWritten : 0;
}

void VideoRecorder::writeFrame() {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = write(pipeFd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ++framesWritten;
}

} // namespace q7::gui
