/*
 * Runs a SerialTransport against a pseudo terminal that plays the slave's side of the port, and
 * checks what goes out, what comes in, and the errors, notices and statistics. Fixture wires the
 * transport to the terminal and to a Recorder, which takes packets, text and notices through
 * callbacks under a mutex. A test starts the transport, writes to or reads from the terminal, and
 * waits on the Recorder for what it expects before it looks at the recorded fields. The checks on
 * durations are lower bounds, so a slow machine does not fail them.
 */
#include "xcp/SerialTransport.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PseudoTerminal.h"
#include "tests/support/TestEnv.h"
#include "xcp/SerialFrame.h"

namespace q7::xcp {
namespace {

using namespace std::chrono_literals;
using ByteVector = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using test::PseudoTerminal;

// Packets, text and notices as the transport hands them over.
class Recorder : public IPacketSink, public ITextSink {
public:
  void onPacket(Bytes packet, const PacketTime& time) override {
    std::lock_guard lock(mutex_);
    packets.emplace_back(packet.begin(), packet.end());
    times.push_back(time);
    changed_.notify_all();
  }
  void onText(std::string_view t, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    // Appended, since the text of one write may arrive in several reads and so in several calls.
    text += t;
    changed_.notify_all();
  }
  void onNotice(std::string_view line, std::uint64_t hostNs) override {
    std::lock_guard lock(mutex_);
    notices.emplace_back(line);
    EXPECT_GT(hostNs, 0u);
    changed_.notify_all();
  }
  // The predicate runs with mutex_ held, so it has to read the fields directly: calling
  // noticesNow() from it would lock the same mutex twice and hang. Returns the predicate's last
  // result, false on a timeout.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  std::vector<std::string> noticesNow() {
    std::lock_guard lock(mutex_);
    return notices;
  }

  // Written under mutex_. Tests read these in a waitFor predicate, or after one has seen the
  // content they expect.
  std::vector<ByteVector> packets;
  std::vector<PacketTime> times;
  std::string text;
  std::vector<std::string> notices;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

ByteVector framed(const ByteVector& packet) {
  ByteVector out;
  appendSerialFrame(out, packet);
  return out;
}

struct Fixture {
  // The lambda asks pty for its path while transport is being initialised, so pty has to be
  // declared before transport. A port set by the caller is kept.
  explicit Fixture(SerialTransportConfig config = {}) : transport([&] {
      if (config.port.empty()) config.port = pty.slavePath();
      return config;
    }()) {
    transport.setSink(&recorder);
    transport.setTextSink(&recorder);
  }
  // The order matters at the end too: members are destroyed in reverse, so the transport goes
  // first, while the recorder it calls and the terminal it has open still exist.
  PseudoTerminal pty;
  Recorder recorder;
  SerialTransport transport;
};

TEST(SerialTransportTest, PacketsTravelAsCobsFramesBothWays) {
  Fixture f;
  ASSERT_TRUE(f.transport.start().ok());
  const ByteVector connect = {0xFF, 0x00};
  ASSERT_TRUE(f.transport.send(connect).ok());
  EXPECT_EQ(f.pty.read(7, 2s), (ByteVector{0x00, 0x02, 0xFF, 0x03, 0xF0, 0x1E, 0x00}));

  ByteVector line = {'b', 'o', 'o', 't', '\n'};
  ByteVector response = framed({0xFF, 0x15, 0xC0, 0x08});
  line.insert(line.end(), response.begin(), response.end());
  line.insert(line.end(), {'o', 'k', '\n'});
  f.pty.write(line);
  // Both conditions are needed: the line may be read in pieces, so the packet can be there before
  // the last of the text. The frame is cut out and the text on its two sides joins up.
  ASSERT_TRUE(f.recorder.waitFor([](Recorder& r) { return r.packets.size() == 1 && r.text == "boot\nok\n"; }));
  EXPECT_EQ(f.recorder.packets[0], (ByteVector{0xFF, 0x15, 0xC0, 0x08}));
  EXPECT_EQ(f.recorder.times[0].deviceNs, 0u);
  EXPECT_GT(f.recorder.times[0].hostNs, 0u);

  // Bytes are counted as they are on the line: the 2-byte packet went out as 7. Received are 5 of
  // text, a 9-byte frame (4 of packet, 2 of CRC, 1 code, 2 delimiters) and 3 of text, 17 in all,
  // of which 8 are text.
  const SerialTransportStats stats = f.transport.statistics();
  EXPECT_EQ(stats.bytesSent, 7u);
  EXPECT_EQ(stats.bytesReceived, line.size());
  EXPECT_EQ(stats.packetsReceived, 1u);
  EXPECT_EQ(stats.textBytes, 8u);
  EXPECT_EQ(stats.malformedFrames, 0u);
}

TEST(SerialTransportTest, SendChecksSizeAndState) {
  SerialTransportConfig config;
  config.maxPacketSize = 8;
  Fixture f(config);
  const ByteVector exact(8, 0x11);
  // A packet of exactly the maximum size passes the size check, so the error is about the state.
  auto notStarted = f.transport.send(exact);
  ASSERT_FALSE(notStarted.ok());
  EXPECT_EQ(notStarted.error().code, ErrorCode::notOpen);
  EXPECT_EQ(notStarted.error().message, "XCP on serial: transport not started");

  // The transport is still not started, yet the error is invalidArgument: the size is checked
  // before the state. An empty packet gets the same message as one too large.
  for (const ByteVector& wrong : {ByteVector{}, ByteVector(9, 0x11)}) {
    auto r = f.transport.send(wrong);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(r.error().message, "XCP packet too large for the transport");
  }
  EXPECT_EQ(f.transport.maxPacketSize(), 8u);
  ASSERT_TRUE(f.transport.start().ok());
  ASSERT_TRUE(f.transport.send(exact).ok());
  EXPECT_EQ(f.pty.read(serialFrameSize(8), 2s).size(), serialFrameSize(8));
}

TEST(SerialTransportTest, OpenFailuresCarryThePrefix) {
  SerialTransport noPort(SerialTransportConfig{});
  auto r = noPort.start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(r.error().message, "XCP on serial: no port configured");

  SerialTransportConfig config;
  // A bare name is looked up under /dev, as the message below shows.
  config.port = "ttyQ7missing";
  SerialTransport missing(config);
  auto m = missing.start();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code, ErrorCode::notFound);
  EXPECT_EQ(m.error().message, "XCP on serial: cannot open /dev/ttyQ7missing: No such file or directory");
  EXPECT_EQ(m.error().osError, ENOENT);
  EXPECT_EQ(m.error().nativeCode, -1);
}

TEST(SerialTransportTest, StartAndStopAreIdempotentWithOneNoticeEach) {
  SerialTransportConfig config;
  config.baudRate = 57600;
  config.resetDelayMs = 30;
  Fixture f(config);
  const auto begin = Clock::now();
  ASSERT_TRUE(f.transport.start().ok());
  // start() waits out the reset delay before it returns.
  EXPECT_GE(Clock::now() - begin, 30ms);
  ASSERT_TRUE(f.transport.start().ok());
  f.transport.stop();
  f.transport.stop();
  const std::string port = f.pty.slavePath();
  EXPECT_EQ(f.recorder.noticesNow(),
            (std::vector<std::string>{"port " + port + " opened (57600 baud)", "port " + port + " closed"}));
  auto r = f.transport.sendText("x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "serial port " + port + " not open");
}

TEST(SerialTransportTest, ConsoleTextGoesOutWithoutZeroBytes) {
  Fixture f;
  ASSERT_TRUE(f.transport.start().ok());
  // The length is given because the constructor from a plain literal would stop at the embedded
  // zero. Zeros are left out of console text, since on this line a zero delimits frames.
  ASSERT_TRUE(f.transport.sendText(std::string("he\0llo\n", 7)).ok());
  ASSERT_TRUE(f.transport.sendText(std::string("\0\0", 2)).ok());
  const std::string expected = "hello\n";
  // Asks for more than the 6 bytes expected, so that a zero that slipped through, or anything sent
  // for the text of zeros alone, would show up.
  EXPECT_EQ(f.pty.read(16, 300ms), ByteVector(expected.begin(), expected.end()));
  EXPECT_EQ(f.transport.statistics().bytesSent, 6u);
}

TEST(SerialTransportTest, SilenceTurnsAPartialFrameIntoText) {
  Fixture f;
  ASSERT_TRUE(f.transport.start().ok());
  // Taken before the write, so the time measured cannot come out shorter than the silence the
  // transport waited for.
  const auto begin = Clock::now();
  f.pty.write(ByteVector{0x00, 0x02, 0xFF});
  ASSERT_TRUE(f.recorder.waitFor([](Recorder& r) { return !r.text.empty(); }));
  EXPECT_GE(Clock::now() - begin, 150ms);
  EXPECT_EQ(f.recorder.text, "\x02\xFF");
  EXPECT_EQ(f.transport.statistics().malformedFrames, 1u);
  // The receiver is outside a frame again: the next frame's zero opens it.
  f.pty.write(framed({0xFF}));
  ASSERT_TRUE(f.recorder.waitFor([](Recorder& r) { return r.packets.size() == 1; }));
  EXPECT_EQ(f.recorder.text, "\x02\xFF");
  // The frame cut off is a packet of the slave lost: counted, and carried by
  // the packets after it.
  EXPECT_EQ(f.transport.statistics().badFrames, 1u);
  EXPECT_EQ(f.recorder.times.back().linkLosses, 1u);
}

TEST(SerialTransportTest, LostConnectionIsReopenedByTheNextSend) {
  test::TempDir dir;
  // The port is configured as a symlink, so that one name can lead first to one terminal, then to
  // nothing, then to another, as when an adapter is unplugged and plugged in again.
  const std::filesystem::path link = dir / "ecu";
  auto first = std::make_unique<PseudoTerminal>();
  std::filesystem::create_symlink(first->slavePath(), link);
  SerialTransportConfig config;
  config.port = link.string();
  Recorder recorder;
  SerialTransport transport(config);
  transport.setSink(&recorder);
  transport.setTextSink(&recorder);
  ASSERT_TRUE(transport.start().ok());

  first->closeMaster(); // the adapter is pulled
  // The first notice is the opening, the second the loss.
  ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.notices.size() == 2; }));
  // rfind from position 0 compares the start only: the reason in parentheses comes from the system
  // and may differ.
  EXPECT_EQ(recorder.noticesNow()[1].rfind("connection lost: " + config.port + ": port gone (", 0), 0u)
      << recorder.noticesNow()[1];
  // Console text does not reopen a lost port; only send() does, as the steps below show.
  auto text = transport.sendText("x");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().code, ErrorCode::notOpen);
  EXPECT_EQ(text.error().message, "serial port " + config.port + " not open");

  // Still gone: the send fails with the opening error and stays lost.
  std::filesystem::remove(link);
  auto failed = transport.send(ByteVector{0xFF, 0x00});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "XCP on serial: cannot open " + config.port + ": No such file or directory");

  // Plugged in again.
  PseudoTerminal second;
  std::filesystem::create_symlink(second.slavePath(), link);
  // This one call reopens the port and sends the packet, and the notice of the opening is out by
  // the time it returns.
  ASSERT_TRUE(transport.send(ByteVector{0xFF, 0x00}).ok());
  EXPECT_EQ(second.read(7, 2s), (ByteVector{0x00, 0x02, 0xFF, 0x03, 0xF0, 0x1E, 0x00}));
  EXPECT_EQ(recorder.noticesNow().back(), "port " + config.port + " opened (115200 baud)");
  second.write(framed({0xFF, 0x01}));
  ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.packets.size() == 1; }));
  ASSERT_TRUE(transport.sendText("y").ok());
  transport.stop();
  EXPECT_EQ(recorder.noticesNow().back(), "port " + config.port + " closed");
}

} // namespace
} // namespace q7::xcp
