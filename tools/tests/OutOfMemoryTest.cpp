// The command-line tools end with "out of memory" and exit status 1 when an
// allocation fails, here under an address-space limit (ulimit -v) far below
// what reading a large input file needs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

// The sanitizers reserve far more address space than the limit the test sets.
constexpr bool kSanitizer = kAddressSanitizer || kThreadSanitizer;

// A sparse file: 4 GB long, no disk blocks.
void makeHugeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
  ::close(fd);
}

TEST(OutOfMemory, ToolsReportItAndFail) {
  if (kSanitizer)
    GTEST_SKIP() << "a sanitizer reserves far more address space than the limit; run in a build without it";
  TempDir dir;
  makeHugeFile(dir / "huge.a2l");
  makeHugeFile(dir / "huge.dbc");
  const std::vector<std::vector<std::string>> commands = {
      {(binDir() / "q7-a2l").string(), (dir / "huge.a2l").string()},
      {(binDir() / "q7-dbc").string(), (dir / "huge.dbc").string()},
      {(binDir() / "orvane-cli").string(), "--a2l", (dir / "huge.a2l").string(), "list"},
  };
  for (const auto& command : commands) {
    // 512 MB of address space: enough to start, far too little for the file.
    std::vector<std::string> args = {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\""};
    args.insert(args.end(), command.begin(), command.end());
    const auto result = runProgram("/bin/sh", args);
    EXPECT_EQ(result.exitCode, 1) << command[0] << "\n" << result.err;
    EXPECT_NE(result.err.find("out of memory\n"), std::string::npos) << command[0] << "\n" << result.err;
  }
}

} // namespace
} // namespace q7::test
