/*
 * Tries a reader on three paths that are not regular files and expects it to refuse each.
 * expectNotAFile makes a path, then calls the reader through runForked, whose child writes the
 * reply to standard output and whose parent turns a time-out or a failed exit into nullopt. A
 * reader that hangs or eats memory thus costs the child, not the test program.
 */
#include "tests/support/NotAFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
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
  // One write may take only part of the text, so the loop goes on from done; EINTR is retried, any
  // other error ends it without a report.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

std::optional<std::string> runForked(const std::function<std::string()>& call, std::chrono::milliseconds limit) {
  ChildProcess child([&] {
    // Set inside the child, so the test process keeps its own limit. With 200 MiB in use the cap
    // is 1224 MiB; when the size is unknown, no cap is set.
    if (const rlim_t used = addressSpaceInUse(); used != 0) {
      const rlimit room{used + (rlim_t{1} << 30), used + (rlim_t{1} << 30)};
      ::setrlimit(RLIMIT_AS, &room);
    }
    writeAll(STDOUT_FILENO, call());
    return 0;
  });
  if (child.wait(limit) != 0) return std::nullopt;
  return child.out();
}

void expectNotAFile(const ReadError& read, const std::string& name) {
  for (const std::string kind : {"folder", "FIFO", "/dev/zero"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::filesystem::path path = dir / name;
    // Declared after dir, so the FIFO is unlinked before the folder goes.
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
