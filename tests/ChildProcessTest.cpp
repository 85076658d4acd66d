// The runner of child processes: a program a test started goes with
// everything it started in turn once the test lets go of it, whether it
// ended, ran out of time or still runs; a function runs in a forked child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;

bool groupEmptied(pid_t group) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    if (q7::test::liveGroupMembers(group).empty()) return true;
  return false;
}

struct Case {
  const char* what;
  std::vector<std::string> command;
};

class ChildProcessGroup : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

TEST_P(ChildProcessGroup, NothingOutlivesTheChildProcess) {
  const Case& c = GetParam();
  pid_t group = 0;
  {
    q7::test::ChildProcess child(c.command.front(), {c.command.begin() + 1, c.command.end()});
    group = child.pid();
    ASSERT_TRUE(child.waitForOutput("ready", 60s)) << child.err();
    EXPECT_FALSE(q7::test::liveGroupMembers(group).empty());
  }
  EXPECT_TRUE(groupEmptied(group)) << c.what << ": " << q7::test::liveGroupMembers(group).size() << " left";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ChildProcessGroup,
    ::testing::Values(Case{"a shell's background command", {"/bin/sh", "-c", "sleep 300 & echo ready; wait"}},
                      Case{"xvfb-run's server", {"/usr/bin/xvfb-run", "-a", "/bin/sh", "-c", "echo ready; sleep 300"}},
                      // The shell ends at once; its command stays in the group.
                      Case{"a command left by a shell that ended", {"/bin/sh", "-c", "sleep 300 & echo ready"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// What the child started is ended with SIGTERM, so that it can clean up, and
// the destructor returns once it did: whether the child still waits for it
// or ended before.
TEST(ChildProcessGroup, WhatTheChildStartedCleansUpBeforeTheDestructorReturns) {
  q7::test::TempDir dir;
  const std::filesystem::path server = dir / "server.sh";
  q7::test::writeFile(server, "trap 'touch \"$1\"; exit 0' TERM\ntouch \"$1.ready\"\nwhile :; do sleep 0.05; done\n");
  const std::string started = "sh \"$0\" \"$1\" & until [ -e \"$1.ready\" ]; do sleep 0.01; done; echo ready";
  for (const std::string& script : {started + "; wait", started}) {
    SCOPED_TRACE(script);
    const std::filesystem::path cleaned = dir / "cleaned";
    std::filesystem::remove(cleaned);
    std::filesystem::remove(dir / "cleaned.ready");
    {
      q7::test::ChildProcess child("/bin/sh", {"-c", script, server.string(), cleaned.string()});
      ASSERT_TRUE(child.waitForOutput("ready", 60s)) << child.err();
    }
    EXPECT_TRUE(std::filesystem::exists(cleaned));
  }
}

// An X server started by xvfb-run leaves neither its lock file nor its socket.
// Another test's server may take the display number as soon as it is free:
// its lock file holds its own process ID.
TEST(ChildProcessGroup, AnXServerRemovesItsLockAndSocket) {
  std::string lock;
  std::string socket;
  std::string ours;
  {
    q7::test::ChildProcess child("/usr/bin/xvfb-run", {"-a", "/bin/sh", "-c", "echo \"display $DISPLAY.\"; sleep 300"});
    ASSERT_TRUE(child.waitForOutput(".\n", 60s)) << child.err();
    const std::string out = child.out();
    const std::string display = out.substr(out.find(':') + 1, out.find(".\n") - out.find(':') - 1);
    lock = "/tmp/.X" + display + "-lock";
    socket = "/tmp/.X11-unix/X" + display;
    ours = q7::test::readFile(lock);
    ASSERT_FALSE(ours.empty()) << out;
  }
  if (!std::filesystem::exists(lock)) EXPECT_FALSE(std::filesystem::exists(socket));
  else EXPECT_NE(q7::test::readFile(lock), ours) << "the lock file of the server that ended is left";
}

// A function of the test run in a forked child: what it wrote and returned
// come back, a throw is an exit code of its own, and one that does not end
// in time is ended with its group when the test lets go of it.
TEST(ChildProcessBody, ResultOutputAndTimeLimit) {
  {
    q7::test::ChildProcess child([] { return ::write(STDOUT_FILENO, "seen", 4) == 4 ? 7 : 1; });
    EXPECT_EQ(child.wait(60s), 7);
    EXPECT_EQ(child.out(), "seen");
    ASSERT_TRUE(child.usage());
    EXPECT_GT(child.usage()->ru_maxrss, 0);
  }
  {
    q7::test::ChildProcess child([]() -> int { throw std::runtime_error("thrown"); });
    EXPECT_EQ(child.wait(60s), 125);
  }
  pid_t group = 0;
  {
    q7::test::ChildProcess child([] {
      for (;;) ::pause();
      return 0;
    });
    group = child.pid();
    EXPECT_EQ(child.wait(50ms), std::nullopt);
    EXPECT_FALSE(child.usage()) << "known only once it ended";
  }
  EXPECT_TRUE(groupEmptied(group));
}

// A program without '/' in its name is looked up on PATH; the files a caller
// names for the output stay where it wants them, the runner's own go.
TEST(ChildProcessProgram, FoundOnPathWithOutputWhereAsked) {
  q7::test::TempDir dir;
  q7::test::ChildProcess::Options options;
  options.outPath = dir / "kept.out";
  options.errPath = "/dev/null";
  {
    q7::test::ChildProcess child("sh", {"-c", "echo out; echo err >&2"}, options);
    EXPECT_EQ(child.wait(60s), 0);
    EXPECT_EQ(child.out(), "out\n");
    EXPECT_EQ(child.err(), "");
  }
  EXPECT_EQ(q7::test::readFile(dir / "kept.out"), "out\n");
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
  const q7::test::RunResult missing = q7::test::runProgram("q7-no-such-program", {});
  EXPECT_EQ(missing.exitCode, 127);
}

// A program asked to run as nobody does so where the test runs as root, and
// as the test's user elsewhere: one found on PATH, and one in a folder that
// only its owner may enter, as a build in root's home is.
TEST(ChildProcessProgram, RunsAsNobodyWhereAsked) {
  q7::test::TempDir dir; // mode 0700
  const auto hidden = dir / "bin";
  std::filesystem::create_directory(hidden);
  std::filesystem::copy_file("/usr/bin/id", hidden / "id");
  q7::test::ChildProcess::Options options;
  options.asNobody = true;
  for (const std::filesystem::path& program : {std::filesystem::path("id"), hidden / "id"}) {
    SCOPED_TRACE(program);
    const q7::test::RunResult run = q7::test::runProgram(program, {"-u"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()) + "\n");
  }
  EXPECT_EQ(std::filesystem::status(dir.path()).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

// A sanitizer's suppressions file in a folder that only root may enter is
// still read by a program run as nobody: the option names a copy of it.
TEST(ChildProcessProgram, ASanitizersFileReachesAProgramRunAsNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs a program as another user";
  q7::test::TempDir dir; // mode 0700
  q7::test::writeFile(dir / "tsan.supp", "race:nothing\n");
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file("/bin/sh", dir / "bin" / "sh");
  // As scripts/test names it (in quotes, for a path with spaces), and bare.
  for (const std::string quote : {"'", ""}) {
    SCOPED_TRACE(quote);
    q7::test::ChildProcess::Options options;
    options.asNobody = true;
    options.env["TSAN_OPTIONS"] =
        "halt_on_error=1:suppressions=" + quote + (dir / "tsan.supp").string() + quote + ":verbosity=0";
    const q7::test::RunResult run = q7::test::runProgram(
        dir / "bin" / "sh",
        {"-c", "f=${TSAN_OPTIONS#*suppressions=}; f=${f%%:*}; f=${f#\\'}; cat \"${f%\\'}\"; echo \"$TSAN_OPTIONS\""},
        options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("race:nothing\nhalt_on_error=1:suppressions=" + quote)) << run.out;
    EXPECT_TRUE(run.out.ends_with("/tsan.supp" + quote + ":verbosity=0\n")) << run.out;
    EXPECT_EQ(run.out.find(dir.path().string()), std::string::npos) << run.out;
  }
}

// A port a test reserves for a simulator it starts later is one the kernel
// never gives to a simulator of another test that binds port 0.
TEST(FreeUdpPort, LiesBelowThePortsGivenToPortZero) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int firstEphemeral = 0;
  if (!(range >> firstEphemeral) || firstEphemeral <= 10000)
    GTEST_SKIP() << "this kernel's ephemeral ports start at " << firstEphemeral;
  for (int i = 0; i < 5; ++i) {
    const int port = q7::test::freeUdpPort();
    EXPECT_GE(port, 10000);
    EXPECT_LT(port, firstEphemeral);
  }
}

} // namespace
