// Every option of the programs that names a file read whole, given a FIFO
// that no process writes or /dev/zero: the program says "FILE: not a file"
// at once (exit 1, or a log line in the workbench) instead of waiting for a
// writer or reading without end. Each run has a time limit, so a program
// that waits fails its case instead of hanging the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"

namespace q7::test {
namespace {

namespace fs = std::filesystem;

// The placeholder for the path that is not a file, in arguments and texts.
constexpr const char* kFile = "{}";

std::string withPath(std::string text, const std::string& path) {
  for (std::size_t at = text.find(kFile); at != std::string::npos; at = text.find(kFile, at + path.size()))
    text.replace(at, 2, path);
  return text;
}

std::vector<std::string> withPath(const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& arg : args) out.push_back(withPath(arg, path));
  return out;
}

std::string program(const char* name) { return (binDir() / name).string(); }

// The two things that are not a file, each in a fresh folder of its own.
class NotAFile {
public:
  explicit NotAFile(bool fifo) {
    if (fifo) fifo_.emplace(dir_ / "not-a-file");
  }
  std::string path() const { return fifo_ ? fifo_->path().string() : std::string("/dev/zero"); }
  const TempDir& dir() const { return dir_; }

private:
  TempDir dir_;
  std::optional<Fifo> fifo_;
};

// A project whose one ECU's A2L and one bus's DBC are `path`.
void writeProjectReading(const fs::path& project, const std::string& path) {
  writeFile(project, R"({"ecus": [{"name": "E", "session": {"a2l": ")" + path +
                         R"(", "udp": {"host": "127.0.0.1", "port": 5555}}}],
 "buses": [{"name": "B", "dbc": ")" + path + R"(", "interface": "PCAN_USBBUS1"}]})");
}

TEST(FileOptions, TheCommandLineToolsRefuseWhatIsNotAFile) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err; // the whole standard error; exit code 1
  };
  const std::vector<Case> cases = {
      {"q7-a2l", {kFile}, "error: {}: not a file\n"},
      {"q7-dbc", {kFile, "--list"}, "{}: not a file\n"},
      {"orvane-cli", {"-c", kFile, "info"}, "configuration: {}: not a file\n"},
      {"orvane-cli", {"--a2l", kFile, "list", "x"}, "list: {}: not a file\n"},
      {"orvane-cli", {"--a2l", kFile, "--udp", "127.0.0.1:1", "get", "x"}, "session: {}: not a file\n"},
      {"q7-sim", {"can", "--dbc", kFile}, "error: {}: not a file\n"},
      {"q7-a2l-studio", {"--elf", kFile, "--export", "out.a2l"}, "ELF: {}: not a file\n"},
  };
  for (const bool fifo : {true, false}) {
    for (const Case& c : cases) {
      const NotAFile file(fifo);
      const std::vector<std::string> args = withPath(c.args, file.path());
      SCOPED_TRACE(std::string(c.program) + " " + args.front() + (fifo ? " (FIFO)" : ""));
      ChildProcess::Options options;
      options.workDir = file.dir().path();
      // The simulator's CAN bus is the virtual one of this build.
      options.env = {{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()},
                     {"Q7_VCAN_DIR", (file.dir() / "vcan").string()}};
      const RunResult run = runProgram(program(c.program), args, options, std::chrono::seconds(30));
      EXPECT_EQ(run.exitCode, 1) << (run.exitCode == -1 ? "did not end in time" : run.err);
      EXPECT_EQ(run.err, withPath(c.err, file.path()));
    }
  }
}

TEST(FileOptions, TheWorkbenchLogsWhatIsNotAFileAndStartsWithoutIt) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "/dev/zero");
    const NotAFile file(fifo);
    const TempDir& dir = file.dir();
    const std::string path = file.path();
    writeProjectReading(dir / "p.q7p", path);
    // Settings, project and connection configuration that are not files.
    const RunResult run = underXvfb(dir, {gui(), "--settings", path, "-P", path, "-c", path, "--frames", "3"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"[warning] settings: {}: not a file - defaults used",
                                    "[error] project: {}: not a file", "[error] configuration: {}: not a file"})
      EXPECT_NE(run.err.find(withPath(line, path)), std::string::npos) << line << "\n" << run.err;
    // A project whose A2L and DBC are not files.
    const RunResult project =
        underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "p.q7p").string(), "--frames", "3"});
    EXPECT_EQ(project.exitCode, 0) << project.err;
    for (const char* line : {"[error] E: {}: not a file", "[error] B: {}: not a file"})
      EXPECT_NE(project.err.find(withPath(line, path)), std::string::npos) << line << "\n" << project.err;
  }
}

} // namespace
} // namespace q7::test
