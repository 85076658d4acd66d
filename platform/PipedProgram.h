#pragma once

// A program of the system that this one feeds through a pipe to its standard
// input (the workbench's video goes to ffmpeg so). Started with an argument
// vector, the program looked up on PATH, never through a shell: no path or
// option given to it is read as a command. Its standard output and error are
// this process's.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace q7::platform {

class PipedProgram {
public:
  PipedProgram() = default;
  // argv[0] is the program. ioError "cannot start PROGRAM: REASON".
  static Result<PipedProgram> start(const std::vector<std::string>& argv);

  PipedProgram(PipedProgram&& other) noexcept;
  PipedProgram& operator=(PipedProgram&& other) noexcept;
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  // finish()
  ~PipedProgram();

  bool running() const { return pid_ > 0; }
  // Writes all of the bytes; false when the program takes no more (it ended:
  // the write fails with EPIPE, which needs SIGPIPE ignored).
  bool write(const void* data, std::size_t size);
  // Closes its input, which tells it that everything came, and waits for its
  // end: its exit status, 128 + N when signal N ended it, -1 when none ran.
  int finish();

private:
  int input_ = -1;
  pid_t pid_ = -1;
};

} // namespace q7::platform
