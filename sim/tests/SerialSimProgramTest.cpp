// q7-sim on a pseudo terminal against the real master stack: XCP master,
// serial transport, serial port.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/SerialPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TestEnv.h"
#include "xcp/Master.h"
#include "xcp/SerialTransport.h"

namespace q7::sim {
namespace {

using namespace std::chrono_literals;
using ByteVector = std::vector<std::uint8_t>;
using test::ChildProcess;
namespace fs = std::filesystem;

// The bytes the line must carry first when a master connects. The upload test puts a LineTap
// between transport and simulator and compares the start of its record with this frame byte for
// byte, so a change in the framing fails there even if both ends still understand each other.
const ByteVector kConnectFrame = {0x00, 0x02, 0xFF, 0x03, 0xF0, 0x1E, 0x00}; // CONNECT mode 0

fs::path serialSimProgram() { return test::binDir() / "q7-sim"; }

// The terminal q7-sim announced in its start line.
std::string announcedDevice(const ChildProcess& child) {
  const std::string err = child.err();
  const std::string start = "q7-sim running on serial port ";
  const auto at = err.find(start);
  if (at == std::string::npos) return {};
  // Callers first wait until this closing text has been printed. Without it the search gives npos,
  // and the result would run on to the end of the output.
  const auto end = err.find(", Ctrl-C to stop", at);
  return err.substr(at + start.size(), end - at - start.size());
}

// Finds the address by text search, without parsing the A2L: the first VALUE after the header of
// the named block counts. The blank behind the name keeps it from matching a longer name that
// begins the same way. An unknown name gives 0.
std::uint32_t characteristicAddress(const fs::path& a2l, const std::string& name) {
  const std::string text = test::readFile(a2l);
  const auto block = text.find("/begin CHARACTERISTIC " + name + " ");
  if (block == std::string::npos) return 0;
  const auto value = text.find("VALUE 0x", block);
  // Six characters on, past "VALUE ", the ten taken are "0x" and eight digits, a prefix stoul
  // accepts in base 16: "VALUE 0x00010020" gives 0x10020.
  return static_cast<std::uint32_t>(std::stoul(text.substr(value + 6, 10), nullptr, 16));
}

// Console text and notices of the transport.
class TextLog : public xcp::ITextSink {
public:
  void onText(std::string_view text, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    text_ += text;
    changed_.notify_all();
  }
  void onNotice(std::string_view line, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    notices_.emplace_back(line);
    changed_.notify_all();
  }
  // Searches all text since the log was created, so text that came before the call counts, and so
  // does a part split over two onText calls. Gives false after 10 s.
  bool waitForText(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return text_.find(part) != std::string::npos; });
  }
  // Counts from the beginning of the log, not from the call: to wait for a second opening of the
  // port, ask for a count of 2.
  bool waitForNotice(const std::string& prefix, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      std::size_t seen = 0;
      for (const std::string& n : notices_) seen += n.rfind(prefix, 0) == 0 ? 1 : 0;
      return seen >= count;
    });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::string> notices_;
};

// Sits on the line between the master and q7-sim and keeps what the master sent.
class LineTap {
public:
  explicit LineTap(const std::string& simPort) {
    opened_ = simSide_.open(simPort, 115200).ok();
    // The port is opened before the thread starts, because relay() uses simSide_ and opened_
    // without a lock.
    thread_ = std::thread([this] { relay(); });
  }
  ~LineTap() {
    // The thread uses the other members, so it has to be joined before they go. It sees the flag
    // at the next round of its loop.
    running_ = false;
    thread_.join();
  }
  bool opened() const { return opened_; }
  std::string masterPort() const { return front_.slavePath(); }
  ByteVector fromMaster() {
    std::lock_guard lock(mutex_);
    return fromMaster_;
  }

private:
  void relay() {
    std::uint8_t buffer[4096];
    while (running_ && opened_) {
      // One thread serves both directions in turn, so the wait here is kept short: a long one
      // would hold up the answers coming from the simulator.
      ByteVector up = front_.readFor(1ms);
      if (!up.empty()) {
        {
          std::lock_guard lock(mutex_);
          // Recorded before it is passed on: once the master has its answer, the request is
          // already in the record. The lock is released before the write, so a slow line does not
          // hold up fromMaster().
          fromMaster_.insert(fromMaster_.end(), up.begin(), up.end());
        }
        if (!simSide_.write(up, 1000)) return;
      }
      auto down = simSide_.read(buffer, 1);
      if (!down) return;
      // Zero bytes mean that nothing has come yet and the loop goes on; a failed read has already
      // ended the relay above.
      if (down.value() > 0) front_.write(ByteVector(buffer, buffer + down.value()));
    }
  }

  test::PseudoTerminal front_;
  hal::SerialPort simSide_;
  bool opened_ = false;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  ByteVector fromMaster_;
  std::thread thread_;
};

// Copies the bytes in the order they came, so it suits a simulator with the byte order of this
// machine. A wrong size gives 0, which fails the comparison with 10.
float floatOf(const std::vector<std::uint8_t>& bytes) {
  float value = 0;
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

TEST(SerialSimProgram, MasterUploadsAParameterOverThePseudoTerminal) {
  test::TempDir dir;
  const fs::path link = dir / "ecu";
  const fs::path a2l = dir / "sim.a2l";
  ChildProcess sim(serialSimProgram(),
                   {"serial", "--serial", link.string(), "--status-ms", "50", "--a2l", a2l.string()});
  // The start line is the signal that the link and the A2L can be read; both are used right after
  // it.
  ASSERT_TRUE(sim.waitForErrorOutput(", Ctrl-C to stop\n")) << sim.err();
  const std::string device = announcedDevice(sim);
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  EXPECT_EQ(fs::read_symlink(link), device);
  const std::uint32_t amplitude = characteristicAddress(a2l, "sim_amplitude");
  ASSERT_NE(amplitude, 0u);

  TextLog log;
  {
    // The tap is declared before the transport and so outlives it, while the log outside this
    // block outlives both.
    LineTap tap(link.string());
    ASSERT_TRUE(tap.opened());
    xcp::SerialTransport transport(xcp::SerialTransportConfig{tap.masterPort()});
    transport.setTextSink(&log);
    xcp::Master master(transport, xcp::MasterOptions{});
    auto connected = master.connect(0);
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    auto value = master.upload(xcp::Address{amplitude, 0}, 4);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(floatOf(value.value()), 10.0f);
    // Status text shares the line with the XCP frames. Seeing it here, with no malformed frame
    // counted below, shows that the two are kept apart.
    EXPECT_TRUE(log.waitForText("q7-sim status: up "));
    const ByteVector sent = tap.fromMaster();
    ASSERT_GE(sent.size(), kConnectFrame.size());
    EXPECT_EQ(ByteVector(sent.begin(), sent.begin() + 7), kConnectFrame);
    EXPECT_EQ(transport.statistics().malformedFrames, 0u);
  }

  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
  EXPECT_FALSE(fs::is_symlink(link)); // removed at exit
}

TEST(SerialSimProgram, RestartedSimulatorIsFoundAgainOnTheSameLink) {
  test::TempDir dir;
  const fs::path link = dir / "ecu";
  const fs::path a2l = dir / "sim.a2l";
  const std::vector<std::string> args = {"serial", "--serial", link.string(), "--a2l", a2l.string()};
  auto first = std::make_unique<ChildProcess>(serialSimProgram(), args);
  ASSERT_TRUE(first->waitForErrorOutput(", Ctrl-C to stop\n")) << first->err();
  const xcp::Address amplitude{characteristicAddress(a2l, "sim_amplitude"), 0};

  TextLog log;
  xcp::SerialTransport transport(xcp::SerialTransportConfig{link.string()});
  transport.setTextSink(&log);
  xcp::Master master(transport, xcp::MasterOptions{});
  ASSERT_TRUE(master.connect(0).ok());
  ASSERT_TRUE(master.upload(amplitude, 4).ok());

  first->signal(SIGKILL); // no clean-up: the link stays behind
  first->wait();
  first.reset();
  // Waiting for the loss before the second start makes sure that the transport has let go of the
  // old terminal and has to open the link anew.
  EXPECT_TRUE(log.waitForNotice("connection lost: " + link.string() + ": port gone ("));

  ChildProcess second(serialSimProgram(), args);
  ASSERT_TRUE(second.waitForErrorOutput(", Ctrl-C to stop\n")) << second.err();
  auto again = master.connect(0);
  ASSERT_TRUE(again.ok()) << again.error().message;
  // The first opening is still in the log, so only a count of two proves that the port was opened
  // again.
  EXPECT_TRUE(log.waitForNotice("port " + link.string() + " opened (115200 baud)", 2));
  // The address comes from the A2L of the first run; the upload shows that it still holds after
  // the restart.
  auto value = master.upload(amplitude, 4);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(floatOf(value.value()), 10.0f);
}

// CPU seconds the process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold blanks or parentheses.
  // Reading therefore starts two characters past the last ")", at field 3, which is why the loop
  // counts from 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // Fields 14 and 15 are user and system time in clock ticks: with 100 ticks a second, 12 and 3
  // make 0.15 s.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(SerialSimProgram, WaitingForAClientCostsNextToNoCpu) {
  ChildProcess sim(serialSimProgram(), {"serial", "--serial", "-"});
  ASSERT_TRUE(sim.waitForErrorOutput(", Ctrl-C to stop\n")) << sim.err();
  const std::string device = announcedDevice(sim);
  ASSERT_TRUE(fs::exists(device)) << device;

  auto measure = [&] {
    const double before = cpuSeconds(sim.pid());
    std::this_thread::sleep_for(1500ms);
    return cpuSeconds(sim.pid()) - before;
  };
  // Before any client, and after one has come and gone (the terminal is hung up).
  // A loop that spins would take the whole 1.5 s.
  EXPECT_LT(measure(), 0.4);
  {
    xcp::SerialTransport transport(xcp::SerialTransportConfig{device});
    xcp::Master master(transport, xcp::MasterOptions{});
    auto connected = master.connect(0);
    ASSERT_TRUE(connected.ok()) << connected.error().message << "\n" << sim.err();
  }
  EXPECT_LT(measure(), 0.4);
  // The client's departure must not have ended the simulator, as an ended process would say
  // nothing about waiting.
  EXPECT_TRUE(sim.running());
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0);
}

} // namespace
} // namespace q7::sim
