// A program a test started goes with everything it started in turn once the
// test lets go of it, whether it ended, ran out of time or still runs.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// The processes still alive in a process group (zombies count as gone: only
// their parent's wait is left of them).
std::vector<std::string> liveMembers(pid_t group) {
  std::vector<std::string> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    int processGroup = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) continue;
    if (processGroup == group && state != 'Z') members.push_back(stat.substr(0, close + 1));
  }
  return members;
}

bool groupEmptied(pid_t group) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    if (liveMembers(group).empty()) return true;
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
    EXPECT_FALSE(liveMembers(group).empty());
  }
  EXPECT_TRUE(groupEmptied(group)) << c.what << ": " << liveMembers(group).size() << " left";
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
