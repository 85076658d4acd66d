// Folders a killed test left in the temporary folder are removed by the next
// run, and only those.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// In a child process: `run`, then the child ends at once, as a killed test
// does, without destructors. Returns the child's exit status.
template <typename Run> int inEndedChild(Run run) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(run());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string folderName(pid_t pid, const std::string& suffix = "abcdef") {
  return "q7kept-" + std::to_string(pid) + "-" + suffix;
}

TEST(TempDirLeftovers, OnlyTheFoldersOfEndedProcessesOfThisUserGo) {
  q7::test::TempDir parent;
  const pid_t ended = endedProcess();
  const fs::path gone = parent / folderName(ended);
  fs::create_directories(gone / "inner");
  std::ofstream(gone / "inner" / "file") << "left by a killed test";

  std::vector<fs::path> kept = {
      parent / folderName(::getpid()),          // this process
      parent / folderName(::getppid()),         // a live process
      parent / folderName(ended, "abc"),        // not mkdtemp's suffix
      parent / ("q7kept-x" + std::to_string(ended) + "-abcdef"),
      parent / ("q7keptx-" + std::to_string(ended) + "-abcdef"),
      parent / ("q7other-" + std::to_string(ended) + "-abcdef"),
  };
  for (const fs::path& folder : kept) fs::create_directory(folder);
  const fs::path file = parent / folderName(ended, "file00");
  std::ofstream(file) << "not a folder";
  kept.push_back(file);
  // A link to a folder is neither followed nor removed.
  const fs::path target = parent / "target";
  fs::create_directory(target);
  std::ofstream(target / "file") << "";
  const fs::path link = parent / folderName(ended, "link00");
  fs::create_directory_symlink(target, link);
  kept.push_back(link);
  // Another user's folder, where the test may hand one over.
  if (::geteuid() == 0) {
    const fs::path others = parent / folderName(ended, "nobody");
    fs::create_directory(others);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    kept.push_back(others);
  }

  EXPECT_EQ(q7::test::removeFoldersOfEndedProcesses(parent.path(), "q7kept"), 1u);
  EXPECT_FALSE(fs::exists(gone));
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_TRUE(fs::exists(target / "file"));
}

TEST(TempDirLeftovers, TheNextProcessRemovesTheFolderOfAKilledOne) {
  const std::string prefix = "q7sweep" + std::to_string(::getpid());
  // The creator's id is in the name; the folder is the user's alone.
  const fs::path own = q7::test::makeTempDir(prefix);
  EXPECT_EQ(own.filename().string().rfind(prefix + "-" + std::to_string(::getpid()) + "-", 0), 0u) << own;
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  fs::remove(own);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int made = inEndedChild([&] {
    const std::string folder = q7::test::makeTempDir(prefix + "x").string();
    return ::write(pipeEnds[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size()) ? 0 : 1;
  });
  ::close(pipeEnds[1]);
  std::string killed(4096, '\0');
  const ssize_t length = ::read(pipeEnds[0], killed.data(), killed.size());
  ::close(pipeEnds[0]);
  ASSERT_EQ(made, 0);
  ASSERT_GT(length, 0);
  killed.resize(static_cast<std::size_t>(length));
  ASSERT_TRUE(fs::is_directory(killed)) << killed;

  // A later process's first folder of that kind takes the leftover away.
  const int next = inEndedChild([&] {
    const fs::path folder = q7::test::makeTempDir(prefix + "x");
    std::error_code ignored;
    fs::remove(folder, ignored);
    return fs::exists(killed) ? 1 : 0;
  });
  EXPECT_EQ(next, 0);
  EXPECT_FALSE(fs::exists(killed));
  std::error_code ignored;
  fs::remove_all(killed, ignored);
}

} // namespace
