#include "tests/support/NotAFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestEnv.h"

namespace q7::test {

Fifo::Fifo(std::filesystem::path path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
}

Fifo::~Fifo() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

namespace {

// The address space the process has now (VmSize), in bytes; 0 when unknown.
rlim_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  return 0;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

std::optional<std::string> runForked(const std::function<std::string()>& call, std::chrono::milliseconds limit) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipeFds[0]);
    if (const rlim_t used = addressSpaceInUse(); used != 0) {
      const rlimit room{used + (rlim_t{1} << 30), used + (rlim_t{1} << 30)};
      ::setrlimit(RLIMIT_AS, &room);
    }
    writeAll(pipeFds[1], call());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void expectNotAFile(const ReadError& read, const std::string& name) {
  for (const std::string kind : {"folder", "FIFO", "/dev/zero"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::filesystem::path path = dir / name;
    std::optional<Fifo> fifo;
    if (kind == "folder") std::filesystem::create_directory(path);
    else if (kind == "FIFO") fifo.emplace(path);
    else std::filesystem::create_symlink("/dev/zero", path);
    // "E" and the message, or "R" when the path was read.
    const std::optional<std::string> reply = runForked([&] {
      const std::optional<std::string> message = read(path);
      return message ? "E" + *message : std::string("R");
    });
    ASSERT_TRUE(reply.has_value()) << "the read did not end in time, or its process died";
    ASSERT_NE(*reply, "R") << "read as a file";
    EXPECT_EQ(reply->substr(1), path.string() + ": not a file");
  }
}

} // namespace q7::test
