/*
 * Starts a child process with a pipe as its standard input, feeds it and collects its exit status.
 * A PipedProgram owns the pipe's write end and the child's pid; moving hands both over, and
 * finish() gives both up.
 */
#include "platform/PipedProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrnoText.h"

extern char** environ;

namespace q7::platform {

Result<PipedProgram> PipedProgram::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error{ErrorCode::invalidArgument, "cannot start a program without a name"};
  const auto cannotStart = [&](int errnum) {
    return Error{ErrorCode::ioError, "cannot start " + argv[0] + ": " + errnoText(errnum), errnum};
  };
  // Both ends close on exec; the child's standard input is a copy of the
  // read end, made by the spawn.
  int fds[2];
  // Without O_CLOEXEC a program started later could inherit the write end and keep this child from
  // seeing the end of its input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return cannotStart(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // The spawn wants mutable char pointers, so they point into copies that live until it returns.
  std::vector<std::string> texts = argv;
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value, not errno.
  const int failed = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (failed != 0) {
    ::close(fds[1]);
    return cannotStart(failed);
  }
  PipedProgram program;
  program.input_ = fds[1];
  program.pid_ = pid;
  return program;
}

PipedProgram::PipedProgram(PipedProgram&& other) noexcept : input_(other.input_), pid_(other.pid_) {
  other.input_ = -1;
  other.pid_ = -1;
}

// Finishes the program held so far, so an assignment can block until that one ends.
PipedProgram& PipedProgram::operator=(PipedProgram&& other) noexcept {
  if (this != &other) {
    (void)finish();
    input_ = other.input_;
    pid_ = other.pid_;
    other.input_ = -1;
    other.pid_ = -1;
  }
  return *this;
}

PipedProgram::~PipedProgram() { (void)finish(); }

bool PipedProgram::write(const void* data, std::size_t size) {
  if (input_ < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may take part of the data: if 60 of 100 bytes go, the next call offers the other 40.
    const ssize_t n = ::write(input_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The input closes before the wait, since a child that reads to the end would otherwise never
// exit. Clearing pid_ makes a second call return -1.
int PipedProgram::finish() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid_, &status, 0);
  while (waited < 0 && errno == EINTR);
  pid_ = -1;
  if (waited < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace q7::platform
