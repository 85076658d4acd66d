// orvane-cli end to end against q7-sim on a pseudo terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "session/Session.h"
#include "storage/Recording.h"
#include "tests/support/HeapBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedSerialSim.h"
#include "tests/support/SimProcess.h"
#include "tools/orvane-cli/Commands.h"
#include "tools/orvane-cli/StopFlag.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using q7::test::ChildProcess;
using q7::test::SimProcess;
using q7::test::TempDir;
using namespace std::chrono_literals;

class ClientSerial : public ::testing::Test {
protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"serial", "--serial", link(), "--status-ms", "20", "--a2l", a2l()});
    ASSERT_TRUE(sim->started()) << sim->err();
  }
  std::string a2l() const { return (dir / "serial.a2l").string(); }
  std::string link() const { return (dir / "tty").string(); }
  std::vector<std::string> args(std::vector<std::string> rest) const {
    std::vector<std::string> all{"--a2l", a2l(), "--serial", link() + ":115200", "--reset-delay", "0"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
};

// "HH:MM:SS.mmm  " and the text.
bool isConsoleLine(const std::string& line, const std::string& textStart) {
  return line.size() >= 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line.compare(12, 2, "  ") == 0 &&
         line.compare(14, textStart.size(), textStart) == 0;
}

std::size_t countLines(const std::string& out, const std::string& textStart) {
  std::size_t n = 0;
  for (const auto& line : lines(out)) n += isConsoleLine(line, textStart) ? 1 : 0;
  return n;
}

TEST_F(ClientSerial, ConsoleSendsInputAndShowsTheText) {
  ChildProcess::Options input;
  input.stdinText = "ping\n";
  const auto console = runClient(args({"console"}), input);
  EXPECT_EQ(console.exitCode, 0) << console.err;
  EXPECT_EQ(countLines(console.out, "> ping"), 1u) << console.out << console.err;
  EXPECT_GE(countLines(console.out, "q7-sim status: "), 1u) << console.out;
  for (const auto& line : lines(console.out)) EXPECT_TRUE(isConsoleLine(line, "")) << line;

  // With a duration the end of input does not end the console.
  input.stdinText = "a\nb\n";
  const auto start = std::chrono::steady_clock::now();
  const auto timed = runClient(args({"console", "-t", "0.5"}), input);
  EXPECT_EQ(timed.exitCode, 0) << timed.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(countLines(timed.out, "> a"), 1u) << timed.out;
  EXPECT_EQ(countLines(timed.out, "> b"), 1u) << timed.out;
  EXPECT_GE(countLines(timed.out, "q7-sim status: "), 5u) << timed.out;
}

TEST_F(ClientSerial, InterruptEndsTheConsole) {
  ChildProcess console(q7::tools::test::clientProgram(), args({"console", "-t", "60"}));
  ASSERT_TRUE(console.waitForOutput("q7-sim status: ")) << console.err();
  const auto start = std::chrono::steady_clock::now();
  console.signal(SIGINT);
  const auto code = console.wait(std::chrono::seconds(10));
  const auto stopped = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << console.err();
  EXPECT_LT(stopped, std::chrono::seconds(2) + q7::tools::test::timeOfAClientRun());
  // The port's closing notice comes with the last lines after the disconnect.
  EXPECT_TRUE(isConsoleLine(lines(console.out()).back(), "-- ")) << console.out();
}

// Input that neither ends nor sends a line does not hold the console past
// its time: the reader waits on its wake event as well as on the input.
TEST_F(ClientSerial, OpenInputEndsWithTheConsole) {
  int input[2] = {-1, -1};
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::write(input[1], "ping\n", 5), 5);
  ChildProcess::Options options;
  options.stdinFd = input[0];
  ChildProcess console(q7::tools::test::clientProgram(), args({"console", "-t", "0.3"}), options);
  ::close(input[0]);
  const auto code = console.wait(std::chrono::seconds(20));
  ::close(input[1]);
  ASSERT_TRUE(code.has_value()) << "still waiting for input: " << console.err();
  EXPECT_EQ(*code, 0) << console.err();
  EXPECT_EQ(countLines(console.out(), "> ping"), 1u) << console.out();
}

// A port that does not open has no text to show: exit 1 with the path
// tried. An open port whose slave does not answer CONNECT still shows its
// text.
TEST_F(ClientSerial, ConsoleWithoutThePortFailsWithoutTheSlaveShowsTheText) {
  sim->process().signal(SIGKILL);
  (void)sim->process().wait();
  // The link would point to a terminal number that the next pseudo terminal
  // of the machine takes, maybe another test's simulator.
  std::filesystem::remove(link());
  const auto console = runClient(args({"console", "-t", "0.1"}));
  EXPECT_EQ(console.exitCode, 1);
  EXPECT_EQ(console.err, "connect: XCP on serial: cannot open " + link() + ": No such file or directory\n");

  q7::test::PseudoTerminal silent;
  std::vector<std::string> quiet{"--a2l", a2l(), "--serial", silent.slavePath(), "--reset-delay", "0", "console",
                                 "-t", "0.1"};
  const auto noSlave = runClient(quiet);
  EXPECT_EQ(noSlave.exitCode, 0) << noSlave.err;
  EXPECT_EQ(noSlave.err.rfind("connect: ", 0), 0u) << noSlave.err;
  EXPECT_NE(noSlave.err.find(" (showing the text only)\n"), std::string::npos) << noSlave.err;
}

// A name with a "/" is a path as it stands, relative ones too.
TEST_F(ClientSerial, RelativePortPathsStandAsTheyAre) {
  ChildProcess::Options inDir;
  inDir.workDir = dir.path();
  const auto info = runClient({"--a2l", a2l(), "--serial", "./tty:115200", "--reset-delay", "0", "info"}, inDir);
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(lines(info.out).at(0), "ECU            SIM (XCP on serial, ./tty, 115200 baud)");
  const auto missing = runClient({"--a2l", a2l(), "--serial", "./none", "--reset-delay", "0", "info"}, inDir);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "connect: XCP on serial: cannot open ./none: No such file or directory\n");
}

TEST_F(ClientSerial, InfoAndGetOnTheSerialLine) {
  const auto info = q7::test::runProgram(clientProgram(), args({"info"}));
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(lines(info.out).at(0), "ECU            SIM (XCP on serial, " + link() + ", 115200 baud)");
  const auto get = runClient(args({"get", "sim_square_period"}));
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, valueLine("sim_square_period", "1000 ms"));
}

// Every 40th DTO of the 1 ms list reaches the client with a byte of its
// frame flipped, dropped or inserted: the frame fails its check and the
// record is lost. The summary counts each as a bad frame, -v names the
// first, and the cycles they carried are neither missed nor lost ODTs; the
// recording keeps the count, and the run ends with 2 saying what is missing.
TEST(ClientSerialScripted, FramesThatFailTheirCheckAreCountedInTheSummary) {
  using Sim = q7::test::ScriptedSerialSim;
  TempDir dir;
  std::atomic<int> damaged{0};
  int sent = 0; // on the tick thread only
  // The counter each damaged DTO carried (its last four bytes, the one
  // signal measured): read after the tick thread has ended.
  std::vector<std::uint32_t> damagedCounters;
  // A pseudo terminal takes any rate; the load the 1 ms list needs fits 921600 baud.
  Sim slave(dir / "tty", [&](const Sim::Packet& dto) {
    if (++sent % 40 != 0) return std::vector<Sim::Out>{{dto}};
    std::uint32_t counter = 0;
    if (dto.size() >= 5) std::memcpy(&counter, dto.data() + dto.size() - 4, 4);
    damagedCounters.push_back(counter);
    const Sim::Damage damage[] = {Sim::Damage::flipped, Sim::Damage::dropped, Sim::Damage::inserted};
    return std::vector<Sim::Out>{{dto, damage[damaged++ % 3]}};
  });
  ASSERT_TRUE(slave.start());
  slave.writeA2l(dir / "serial.a2l");
  const auto measured =
      runClient({"-v", "--a2l", (dir / "serial.a2l").string(), "--serial", (dir / "tty").string() + ":921600",
                 "--reset-delay", "0", "measure", "-s", "sim_counter_u32", "-p", "0", "-t", "1.5", "-r",
                 (dir / "rec").string()});
  slave.stop();
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  // The summary, before -v's line of the port closing.
  std::optional<MeasureStats> stats;
  std::string summary;
  for (const std::string& line : lines(measured.err))
    if (auto parsed = parseStatsLine(line)) {
      stats = parsed;
      summary = line;
    }
  ASSERT_TRUE(stats) << measured.err;
  ASSERT_GT(damaged.load(), 10) << measured.err;
  EXPECT_EQ(stats->badFrames, static_cast<unsigned long long>(damaged.load())) << summary;
  EXPECT_EQ(stats->lostOdts, 0u) << summary;
  const auto span = recordedCounterSpan(dir / "rec", "sim_counter_u32");
  ASSERT_TRUE(span);
  // A damaged DTO after the last record (the run's end may come right after
  // one, on a slow machine) is no gap between records.
  const auto outsideTheSpan = static_cast<std::uint64_t>(
      std::count_if(damagedCounters.begin(), damagedCounters.end(), [&](std::uint32_t counter) {
        return static_cast<double>(counter) < span->first || static_cast<double>(counter) > span->last;
      }));
  EXPECT_LE(outsideTheSpan, 1u) << summary;
  EXPECT_EQ(stats->badFrames + stats->missedCycles, span->missing + outsideTheSpan) << summary;
  EXPECT_NE(measured.err.find("XCP on serial: first bad frame: "), std::string::npos) << measured.err;
  EXPECT_NE(measured.err.find("measure: data missing: " + std::to_string(stats->badFrames) + " bad frames\n"),
            std::string::npos)
      << measured.err;
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  const std::vector<storage::LinkLosses> kept{{"", 0, 0, stats->badFrames}};
  EXPECT_EQ(recording.value()->info.linkLosses, kept);
}

// Half a second into the data the slave sends no more DTOs of its 10 ms list
// (PID 1) while the 1 ms list goes on: the list is named once, and its
// cycles up to the end are missed.
TEST(ClientSerialScripted, AListThatFallsSilentIsNamedAndItsCyclesMissed) {
  using Sim = q7::test::ScriptedSerialSim;
  TempDir dir;
  std::optional<std::chrono::steady_clock::time_point> first; // on the tick thread only
  Sim slave(dir / "tty", [&](const Sim::Packet& dto) {
    const auto now = std::chrono::steady_clock::now();
    if (!first) first = now;
    if ((dto[0] & 0x7F) == 1 && now - *first >= std::chrono::milliseconds(500)) return std::vector<Sim::Out>{};
    return std::vector<Sim::Out>{{dto}};
  });
  ASSERT_TRUE(slave.start());
  slave.writeA2l(dir / "serial.a2l");
  const auto measured =
      runClient({"--a2l", (dir / "serial.a2l").string(), "--serial", (dir / "tty").string() + ":921600",
                 "--reset-delay", "0", "measure", "-s", "sim_counter_u8", "-s", "sim_ramp", "-p", "0", "-t", "3"});
  slave.stop();
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  const std::string named = "list 1 \"10ms\" silent since ";
  const std::size_t at = measured.err.find(named);
  ASSERT_NE(at, std::string::npos) << measured.err;
  EXPECT_EQ(measured.err.find(named, at + 1), std::string::npos) << measured.err;
  const auto errLines = lines(measured.err);
  ASSERT_FALSE(errLines.empty());
  const auto stats = parseStatsLine(errLines.back());
  ASSERT_TRUE(stats) << errLines.back();
  // About 3 - 0.5 s of a 10 ms list.
  EXPECT_GT(stats->missedCycles, 170u) << errLines.back();
  EXPECT_LT(stats->missedCycles, 280u) << errLines.back();
}

// Whether the text holds "console: N line(s) not shown", and N.
std::size_t linesNotShown(const std::string& err) {
  const std::string key = "console: ";
  const std::size_t at = err.find(key);
  if (at == std::string::npos || err.find(" line(s) not shown", at) == std::string::npos) return 0;
  return std::stoul(err.substr(at + key.size()));
}

// One of this process's descriptors sent elsewhere while the object lives.
class Redirected {
public:
  Redirected(int fd, int to) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    ::dup2(to, fd);
  }
  ~Redirected() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

private:
  int fd_;
  int saved_;
};

// A peer on the line that prints 64 MiB without a line end: the console shows
// the text as it comes, in lines of 64 KiB, and the client's memory stays
// flat. A line the output could not take in time is counted, never kept
// waiting. The client's console runs in this process, so that its memory is
// what the heap's allocator counts: neither the shadow memory nor the
// quarantine of a sanitizer's build, which the resident memory holds too.
TEST_F(ClientSerial, TextWithoutLineEndsIsShownAsItComesInFlatMemory) {
  q7::test::PseudoTerminal peer;
  session::SessionConfig config;
  config.a2l = a2l();
  config.serial.port = peer.slavePath();
  config.serial.resetDelayMs = 0;
  auto created = session::createStandaloneSession(config, {});
  ASSERT_TRUE(created.ok()) << created.error().text();
  std::unique_ptr<session::Session> session = std::move(created).value();

  OutputPipe output;
  const std::filesystem::path errors = dir / "console.err";
  const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(errorFd, 0);
  ASSERT_GE(nullFd, 0);
  // What the console shows, read as fast as it comes.
  std::atomic<std::size_t> shownLines{0};
  std::thread reader([&] {
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
      pollfd wait{output.readEnd(), POLLIN, 0};
      if (::poll(&wait, 1, 120000) <= 0) return;
      const ssize_t n = ::read(output.readEnd(), buffer.data(), buffer.size());
      if (n <= 0) return;
      shownLines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
  });

  constexpr std::size_t kMiB = 64;
  const std::string block(std::size_t{1} << 20, 'x');
  std::int64_t firstHalfPeak = 0;
  std::int64_t secondHalfPeak = 0;
  std::int64_t before = 0;
  bool written = true;
  int code = -1;
  {
    const Redirected toPipe(STDOUT_FILENO, output.writeEnd());
    const Redirected toFile(STDERR_FILENO, errorFd);
    const Redirected noInput(STDIN_FILENO, nullFd);
    std::thread console([&] { code = cmdConsole(*session, 600); });
    // Blocking writes: the peer sends as fast as the client reads.
    ::fcntl(peer.masterFd(), F_SETFL, ::fcntl(peer.masterFd(), F_GETFL) & ~O_NONBLOCK);
    for (std::size_t i = 0; i < kMiB && written; ++i) {
      for (std::size_t done = 0; done < block.size() && written;) {
        const ssize_t n = ::write(peer.masterFd(), block.data() + done, block.size() - done);
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
      }
      const std::int64_t held = q7::test::heapBytesInUse();
      if (i == 0) before = held;
      std::int64_t& peak = i < kMiB / 2 ? firstHalfPeak : secondHalfPeak;
      peak = std::max(peak, held);
    }
    // Every 64 KiB is a line; all but the open rest are shown before a line
    // end ever came.
    const std::size_t full = kMiB * 16;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t lastSeen = 0;
    while (shownLines < full && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      secondHalfPeak = std::max(secondHalfPeak, q7::test::heapBytesInUse());
      if (shownLines == lastSeen && shownLines > 0) break; // nothing more comes
      lastSeen = shownLines;
    }
    stopRequested.store(true);
    console.join();
    stopRequested.store(false);
  }
  ::close(errorFd);
  ::close(nullFd);
  output.closeWrite();
  reader.join();
  session.reset();
  const std::string err = q7::test::readFile(errors);
  ASSERT_TRUE(written);
  EXPECT_EQ(code, 0) << err;
  EXPECT_GE(shownLines.load() + linesNotShown(err), kMiB * 16) << err;
  // The log keeps 8 MiB of text at most, and a pass of the console copies
  // what it shows: a client that kept the text would hold all 64 MiB of it.
  EXPECT_LT(std::max(firstHalfPeak, secondHalfPeak) - before, std::int64_t{24} << 20)
      << "bytes more on the heap after " << kMiB << " MiB of text";
  EXPECT_LT(secondHalfPeak - firstHalfPeak, std::int64_t{12} << 20)
      << "bytes more on the heap over the last " << kMiB / 2 << " MiB of text";
}


// A text-only ECU (it answers no CONNECT) on a port that is unplugged and
// plugged in again: the console reopens the port under the reconnect policy,
// says so and shows the text again; a port lost and not regained ends the
// console with 2. It used to show no more text and exit 0.
TEST(ClientSerialReplug, TheConsoleReopensAPortUnderTheReconnectPolicy) {
  struct Case {
    const char* policy;
    int attempts;
    bool replug;
    int exitCode;
    const char* says; // on standard error
  };
  const Case cases[] = {
      {"retry_forever", 5, true, 0, " open again after "},
      {"abort", 5, true, 2, " lost\n"},
      {"retry", 2, false, 2, " not regained after 2 attempt(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    TempDir dir;
    const auto a2l = dir / "serial.a2l";
    ASSERT_EQ(q7::test::runProgram(q7::test::binDir() / "q7-sim",
                                   {"serial", "--serial", "-", "--a2l", a2l.string(), "--a2l-only"})
                  .exitCode,
              0);
    const auto link = dir / "tty";
    const auto config = dir / "ecu.json";
    q7::test::writeFile(config, R"({"a2l": ")" + a2l.string() + R"(", "serial": {"port": ")" + link.string() +
                                    R"(", "resetDelayMs": 0}, "xcp": {"connectAttempts": 1, "timeoutsMs": [100, 100,
                                    100, 100, 100, 100, 20]}, "reconnect": {"policy": ")" + c.policy +
                                    R"(", "attempts": )" + std::to_string(c.attempts) + R"(, "intervalMs": 100}})");
    auto device = std::make_unique<q7::test::PseudoTerminal>();
    std::filesystem::create_symlink(device->slavePath(), link);
    ChildProcess console(clientProgram(), {"-c", config.string(), "console", "-t", "20"});
    // The device writes a line every 50 ms while it is plugged in; a check
    // that gives up ends the writer too.
    std::mutex deviceMutex;
    std::jthread writer([&](const std::stop_token& stop) {
      for (int n = 0; !stop.stop_requested(); ++n) {
        {
          std::lock_guard lock(deviceMutex);
          if (device) device->write("line " + std::to_string(n) + "\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto stopWriter = [&] {
      writer.request_stop();
      writer.join();
    };
    ASSERT_TRUE(console.waitForOutput("line ")) << console.err();
    {
      // Unplugged: the port hangs up and its name goes, as an adapter's
      // does. A link left to the closed terminal would name another test's
      // terminal once one is made with the same number, and the console's
      // attempts to reopen its port would take that one.
      std::lock_guard lock(deviceMutex);
      std::filesystem::remove(link);
      device.reset();
    }
    ASSERT_TRUE(console.waitForErrorOutput("console: serial port " + link.string() + " lost", 10s)) << console.err();
    if (c.replug) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto again = std::make_unique<q7::test::PseudoTerminal>();
      std::filesystem::remove(link);
      std::filesystem::create_symlink(again->slavePath(), link);
      std::lock_guard lock(deviceMutex);
      device = std::move(again);
    }
    if (c.exitCode == 0) {
      ASSERT_TRUE(console.waitForErrorOutput(c.says, 10s)) << console.err();
      // New text after the port came back.
      const std::size_t shownBefore = console.out().size();
      bool more = false;
      for (auto deadline = std::chrono::steady_clock::now() + 10s; !more && std::chrono::steady_clock::now() < deadline;
           std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        more = console.out().find("line ", shownBefore) != std::string::npos;
      EXPECT_TRUE(more) << console.out();
      console.signal(SIGINT);
    }
    const auto code = console.wait(std::chrono::seconds(20));
    stopWriter();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.exitCode) << console.err();
    EXPECT_NE(console.err().find("console: serial port " + link.string()), std::string::npos) << console.err();
    EXPECT_NE(console.err().find(c.says), std::string::npos) << console.err();
  }
}

} // namespace
} // namespace q7::tools::test
