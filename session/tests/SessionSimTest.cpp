// A session against the real q7-sim on UDP, on the virtual CAN bus and on a
// pseudo terminal: connect, read, write with read-back, refusals, text.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "session/tests/SimLink.h"

using namespace q7;
using namespace q7::session;
using namespace q7::session::test;
using namespace std::chrono_literals;

namespace {

class SessionSimTest : public ::testing::TestWithParam<Link> {};

} // namespace

TEST_P(SessionSimTest, ConnectReadWriteAndText) {
  q7::test::TempDir dir;
  SimLink link(GetParam(), dir.path());
  ASSERT_TRUE(link.started()) << link.err();
  auto created = createStandaloneSession(link.config());
  ASSERT_TRUE(created.ok()) << created.error().message;
  Session& session = *created.value();
  StateRecorder states;
  session.setListener(&states);

  auto connected = session.connect();
  ASSERT_TRUE(connected.ok()) << connected.error().message;
  EXPECT_EQ(session.state(), SessionState::connected);
  EXPECT_TRUE(session.daqInfo().has_value());
  ASSERT_FALSE(states.changes().empty());
  EXPECT_EQ(states.changes().back(), std::make_pair(SessionState::connected, std::string()));

  auto amplitude = session.readText("sim_amplitude");
  ASSERT_TRUE(amplitude.ok()) << amplitude.error().message;
  EXPECT_EQ(amplitude.value(), "10.000 V");
  EXPECT_EQ(session.readText("sim_enable").value(), "ON"); // verbal: no unit
  auto unknown = session.readValue("no_such_signal");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("no_such_signal"), std::string::npos) << unknown.error().message;

  ASSERT_TRUE(session.write("sim_amplitude", "12.5", false).ok());
  EXPECT_DOUBLE_EQ(session.readValue("sim_amplitude").value(), 12.5);

  const std::size_t downloads = q7::test::countOf(link.tap(), "7F0#F0");
  auto outside = session.write("sim_amplitude", "5000", false);
  ASSERT_FALSE(outside.ok());
  EXPECT_DOUBLE_EQ(session.readValue("sim_amplitude").value(), 12.5);
  if (GetParam() == Link::can) {
    EXPECT_GT(downloads, 0u); // the good write went out as DOWNLOAD
    EXPECT_EQ(q7::test::countOf(link.tap(), "7F0#F0"), downloads);
  }

  auto measurement = session.write("sim_sine", "1", false);
  ASSERT_FALSE(measurement.ok());
  EXPECT_EQ(measurement.error().code, ErrorCode::permissionDenied);
  EXPECT_EQ(measurement.error().message, "sim_sine is a measurement without READ_WRITE");

  const auto before = session.console()->changeCount();
  auto text = session.sendText("hello ecu");
  if (GetParam() == Link::serial) {
    ASSERT_TRUE(text.ok()) << text.error().message;
    const auto lines = session.console()->linesFrom(0);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const ConsoleLine& line) {
      return line.kind == ConsoleLineKind::sent && line.text == "hello ecu";
    }));
    // The slave took the text between frames and still understands XCP.
    EXPECT_DOUBLE_EQ(session.readValue("sim_amplitude").value(), 12.5);
    // Its status lines arrive as received console text.
    bool received = false;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !received && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      for (const auto& line : session.console()->linesFrom(0))
        if (line.kind == ConsoleLineKind::received && line.text.rfind("q7-sim status: up ", 0) == 0) received = true;
    }
    EXPECT_TRUE(received) << session.console()->text(false);
  } else {
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, ErrorCode::unsupported);
    EXPECT_EQ(text.error().message, "text input needs a serial line");
    EXPECT_EQ(session.console()->changeCount(), before);
  }

  session.disconnect();
  EXPECT_EQ(session.state(), SessionState::disconnected);
  EXPECT_EQ(states.changes().back(), std::make_pair(SessionState::disconnected, std::string()));
  // A disconnected session can connect again.
  ASSERT_TRUE(session.connect().ok());
  EXPECT_DOUBLE_EQ(session.readValue("sim_amplitude").value(), 12.5);
  session.setListener(nullptr);
}

// A serial ECU whose port vanishes (q7-sim killed, its pseudo terminal hung
// up): the cause is told to the listener, not only to the console.
TEST(SessionSerialLoss, TheCauseOfALostPortIsAWarning) {
  q7::test::TempDir dir;
  SimLink link(Link::serial, dir.path());
  ASSERT_TRUE(link.started()) << link.err();
  auto created = createStandaloneSession(link.config());
  ASSERT_TRUE(created.ok()) << created.error().message;
  Session& session = *created.value();
  StateRecorder states;
  session.setListener(&states);
  ASSERT_TRUE(session.connect().ok());
  link.sim().process().signal(SIGKILL);
  std::string told;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; told.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    for (const std::string& warning : states.warnings())
      if (warning.starts_with("serial line connection lost: ")) told = warning;
  }
  EXPECT_NE(told.find("port gone (the device hung up)"), std::string::npos) << told;
  session.setListener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Links, SessionSimTest, ::testing::Values(Link::udp, Link::can, Link::serial),
                         [](const auto& info) { return std::string(linkName(info.param)); });

// Two simulated ECUs on one virtual bus, two sessions on one shared channel.
TEST(SessionCanSharing, TwoEcusShareOneChannel) {
  q7::test::TempDir dir;
  SimLink first(Link::can, dir.path());
  ASSERT_TRUE(first.started()) << first.err();
  q7::test::SimProcess second({"PCAN_USBBUS1", "-b", "500000", "--cmd-id", "0x6F0", "--res-id", "0x6F1"},
                              {q7::test::virtualCanEnv(dir / "bus"), {}, {}});
  ASSERT_TRUE(second.started()) << second.err();

  ChannelPool pool;
  auto a = createSession(first.config(), pool);
  ASSERT_TRUE(a.ok()) << a.error().message;
  SessionConfig otherConfig = first.config();
  auto clash = createSession(otherConfig, pool);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message, "CAN-ID 0x7F0 is already used by another ECU on PCAN_USBBUS1");
  otherConfig.can.bitrate = 250000;
  otherConfig.can.cmdId = 0x6F0;
  otherConfig.can.resId = 0x6F1;
  auto slower = createSession(otherConfig, pool);
  ASSERT_FALSE(slower.ok());
  EXPECT_EQ(slower.error().message, "PCAN_USBBUS1: bitrate 250000 conflicts with 500000 of another ECU on this channel");
  otherConfig.can.bitrate.reset();
  auto b = createSession(otherConfig, pool);
  ASSERT_TRUE(b.ok()) << b.error().message;
  ASSERT_EQ(pool.channels().size(), 1u);

  ASSERT_TRUE(a.value()->connect().ok());
  ASSERT_TRUE(b.value()->connect().ok());
  ASSERT_TRUE(b.value()->write("sim_amplitude", "33", false).ok());
  EXPECT_DOUBLE_EQ(a.value()->readValue("sim_amplitude").value(), 10.0);
  EXPECT_DOUBLE_EQ(b.value()->readValue("sim_amplitude").value(), 33.0);
  // One user's disconnect leaves the channel open for the other.
  a.value()->disconnect();
  EXPECT_TRUE(pool.channels().at(0)->isOpen());
  EXPECT_DOUBLE_EQ(b.value()->readValue("sim_amplitude").value(), 33.0);
}

// Resolution with an A2L file that gives no byte order of its own, and the
// write refusals. (q7-sim reports Intel byte order in CONNECT even with
// --motorola, so the slave's Motorola flag cannot be tried here.)
TEST(SessionValues, ByteOrderFallbackAndRefusals) {
  q7::test::TempDir dir;
  SimLink link(Link::udp, dir.path());
  ASSERT_TRUE(link.started()) << link.err();
  std::string text = q7::test::readFile(dir / "sim.a2l");
  const auto cut = [&text](const std::string& from, const std::string& to) {
    const auto begin = text.find(from);
    ASSERT_NE(begin, std::string::npos) << from;
    const auto end = text.find(to, begin);
    ASSERT_NE(end, std::string::npos) << to;
    text.erase(begin, end + to.size() - begin);
  };
  cut("BYTE_ORDER MSB_LAST", "\n");
  cut("/begin PROTOCOL_LAYER", "/end PROTOCOL_LAYER");
  const auto moduleEnd = text.find("/end MODULE");
  ASSERT_NE(moduleEnd, std::string::npos);
  text.insert(moduleEnd, R"(/begin CHARACTERISTIC locked "read-only view of sim_amplitude"
      VALUE 0x00010004 RL_FLOAT32_IEEE 0 CM_sim_amplitude 0 1000 READ_ONLY
    /end CHARACTERISTIC
    )");
  q7::test::writeFile(dir / "plain.a2l", text);
  SessionConfig config = link.config();
  config.a2l = dir / "plain.a2l";
  auto created = createStandaloneSession(config);
  ASSERT_TRUE(created.ok()) << created.error().message;
  Session& session = *created.value();

  auto before = session.resolveSignal("sim_amplitude");
  ASSERT_TRUE(before.ok()) << before.error().message;
  EXPECT_FALSE(before.value().msbFirst); // not connected: little endian
  EXPECT_FALSE(session.resolveSignal("nothing").ok());
  ASSERT_TRUE(session.connect().ok());
  auto after = session.resolveSignal("sim_amplitude");
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value().msbFirst); // the slave says Intel
  EXPECT_DOUBLE_EQ(session.readValue("sim_amplitude").value(), 10.0);

  for (bool allow : {false, true}) {
    auto locked = session.write("locked", "1", allow);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code, ErrorCode::permissionDenied);
    EXPECT_EQ(locked.error().message, "locked is not writable");
  }
  // A measurement may be written when allowed; it is not read back, so a
  // value that the ECU changes at once is no failure.
  EXPECT_TRUE(session.write("sim_counter_u8", "7", true).ok());
  auto verbal = session.write("sim_enable", "OFF", false);
  ASSERT_TRUE(verbal.ok()) << verbal.error().message;
  EXPECT_EQ(session.readText("sim_enable").value(), "OFF");
  EXPECT_FALSE(session.write("sim_enable", "MAYBE", false).ok());
}
