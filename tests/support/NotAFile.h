#pragma once
// Tests of readers that must refuse, without reading or waiting, what is not
// a regular file: a FIFO that no process writes (an open for reading without
// O_NONBLOCK would wait for good), /dev/zero (which never ends) and a folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace q7::test {

// A FIFO, removed with the object; mkfifo failing throws.
class Fifo {
public:
  explicit Fifo(std::filesystem::path path);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Runs `call` in a forked child (ChildProcess) and returns the text it returned,
// or nullopt when the child did not finish within `limit` (it is killed) or
// died. The child may take 1 GiB of address space beyond what the test had,
// so a reader that grows without end fails soon instead of filling the
// machine. For calls that might hang or grow; `call` must not use gtest.
std::optional<std::string> runForked(const std::function<std::string()>& call,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Checks a reader of whole files on a folder, a FIFO and /dev/zero, each at
// a path ending in `name` in a fresh folder (/dev/zero through a link), the
// reader running in a child with a time limit. `read` returns the reader's
// error message, or nullopt when it read the path; the message must be
// "<path>: not a file".
using ReadError = std::function<std::optional<std::string>(const std::filesystem::path&)>;
void expectNotAFile(const ReadError& read, const std::string& name = "file");

// A reader that returns a q7::Result as a ReadError.
template <class Reader>
ReadError errorOf(Reader reader) {
  return [reader](const std::filesystem::path& path) -> std::optional<std::string> {
    auto read = reader(path);
    if (read.ok()) return std::nullopt;
    return read.error().message;
  };
}

} // namespace q7::test
