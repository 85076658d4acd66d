// scripts/demo, the main job, on the programs of this build.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

// The processes whose command line mentions the text (the demo's folder),
// ended: a test ends what it started.
std::vector<pid_t> endProcessesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have names of digits alone; entries such as "self" or "meminfo" are
    // passed over, so std::stol below gets digits only.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this open. The stream then yields an empty string,
    // in which a folder's path is not found, and the entry is passed over.
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    // The kernel separates the arguments in cmdline with NUL bytes. Both the iterator pair and
    // std::string::find go past them, so a path in a later argument is found as well.
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) == std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    // Noted before the kill and whatever its result, since the caller judges by the list whether
    // anything was left running.
    found.push_back(pid);
    ::kill(pid, SIGKILL);
  }
  return found;
}

q7::test::RunResult runDemo(const std::filesystem::path& tmp, std::map<std::string, std::string> env = {}) {
  q7::test::ChildProcess::Options options;
  options.env = std::move(env);
  // Set after the move, so these two replace entries of the same name in env while the caller's
  // others, such as LD_PRELOAD, stay. The demo's temporary files land in tmp through TMPDIR, which
  // is what lets a test check for leftovers.
  options.env["Q7_DEMO_BIN_DIR"] = q7::test::binDir().string();
  options.env["TMPDIR"] = tmp.string();
  return q7::test::runProgram("/bin/bash", {(q7::test::sourceDir() / "scripts" / "demo").string()}, options,
                              std::chrono::seconds(240));
}

TEST(ClientDemo, RunsTheMainJobAndLeavesNothingBehind) {
  // A folder used by this run alone: whatever is in it at the end was left by the demo.
  q7::test::TempDir tmp;
  const auto demo = runDemo(tmp.path());
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  // Each text is looked for on its own, so their order is not checked. Those with a line break
  // inside tie a command to the output directly below it, and the first stops at the colon because
  // any port will do.
  for (const std::string& step : std::vector<std::string>{"$ orvane-cli info\nECU            SIM (XCP on UDP/IP, 127.0.0.1:",
                                 "$ orvane-cli set sim_amplitude=20\n" + valueLine("sim_amplitude", "20.000 V"),
                                 "$ orvane-cli get sim_amplitude\n" + valueLine("sim_amplitude", "20.000 V"),
                                 "group 0 \"1ms\": ", "group 1 \"10ms\": ", "  sim_ramp ", "\ndemo: done\n"})
    EXPECT_NE(demo.out.find(step), std::string::npos) << step << "\n" << demo.out;
  // Three signals in two lists match the groups "1ms" and "10ms" looked for above.
  EXPECT_NE(demo.err.find("measuring 3 signal(s) in 2 DAQ list(s)"), std::string::npos) << demo.err;
  EXPECT_NE(demo.err.find(" (dropped 0)\n"), std::string::npos) << demo.err;
  // The simulator was stopped and its folder removed.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A shim that holds back the creation of every file named sim.log by 300 ms,
// as a busy machine may start the simulator that late.
const char* const kLateLogShim = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
typedef int (*Open)(const char*, int, ...);
typedef int (*OpenAt)(int, const char*, int, ...);
static void holdBack(const char* path, int flags) {
  const size_t n = path ? strlen(path) : 0;
  if (!(flags & O_CREAT) || n < 7 || strcmp(path + n - 7, "sim.log") != 0) return;
  const struct timespec late = {0, 300000000};
  nanosleep(&late, NULL);
}
static int viaOpen(const char* name, const char* path, int flags, mode_t mode) {
  holdBack(path, flags);
  return ((Open)dlsym(RTLD_NEXT, name))(path, flags, mode);
}
static int viaOpenAt(const char* name, int dir, const char* path, int flags, mode_t mode) {
  holdBack(path, flags);
  return ((OpenAt)dlsym(RTLD_NEXT, name))(dir, path, flags, mode);
}
#define MODE(flags, last) \
  mode_t mode = 0; \
  if ((flags) & O_CREAT) { va_list more; va_start(more, last); mode = va_arg(more, mode_t); va_end(more); }
int open(const char* path, int flags, ...) { MODE(flags, flags) return viaOpen("open", path, flags, mode); }
int open64(const char* path, int flags, ...) { MODE(flags, flags) return viaOpen("open64", path, flags, mode); }
int openat(int dir, const char* path, int flags, ...) {
  MODE(flags, flags) return viaOpenAt("openat", dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  MODE(flags, flags) return viaOpenAt("openat64", dir, path, flags, mode);
}
)";

// The simulator's log created 300 ms late: the demo waits for the port as
// ever, ends with 0 and leaves no simulator running.
TEST(ClientDemo, ASimulatorThatStartsLateIsWaitedFor) {
  q7::test::TempDir tmp;
  // The shim lies beside the demo's folder, not in it: its two files would otherwise fail the
  // check that the folder ends up empty.
  const std::filesystem::path shim = tmp / "shim";
  std::filesystem::create_directories(shim);
  q7::test::writeFile(shim / "late.c", kLateLogShim);
  // The single quotes keep a path with spaces in one piece for the shell. Without a cc the shell
  // itself ends with a non-zero code, so that case is skipped below just like a failed build.
  const auto built = q7::test::runProgram(
      "/bin/sh", {"-c", "cc -shared -fPIC -O0 -w -o '" + (shim / "late.so").string() + "' '" +
                            (shim / "late.c").string() + "' -ldl"});
  if (built.exitCode != 0) GTEST_SKIP() << "no C compiler for the shim: " << q7::test::firstLineOf(built.err);
  const std::filesystem::path run = tmp / "run";
  std::filesystem::create_directories(run);
  // The preload is set for bash and inherited by what it starts, so the log is held back whether a
  // shell redirection or the program itself creates it.
  const auto demo = runDemo(run, {{"LD_PRELOAD", (shim / "late.so").string()}});
  EXPECT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("\ndemo: done\n"), std::string::npos) << demo.out;
  // The prefix of sed's own error messages, such as the one for a file that does not exist yet.
  EXPECT_EQ(demo.err.find("sed:"), std::string::npos) << demo.err;
  // The run folder's path is unique to this test, so it matches no other test's processes. The
  // call also kills what it finds, so even a failing run leaves nothing behind.
  EXPECT_TRUE(endProcessesMentioning(run.string()).empty()) << "a process of the demo was left running";
  EXPECT_TRUE(std::filesystem::is_empty(run));
}

} // namespace
} // namespace q7::tools::test
