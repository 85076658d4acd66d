// Building sessions from configurations: the choice of link, the settings
// taken from the configuration or the A2L file, and every factory error.

#include <gtest/gtest.h>

#include "session/Session.h"
#include "tests/support/TestEnv.h"
#include "tests/support/FakeCanChannel.h"

using namespace q7;
using namespace q7::session;

namespace {

// Builds sessions without hardware: A2L files are written to a temporary folder and CAN channels
// are fakes whose requested settings are kept for the tests to inspect.
class SessionFactoryTest : public ::testing::Test {
protected:
  // An A2L file with one characteristic and the given IF_DATA XCP content.
  std::filesystem::path a2l(const std::string& transport, const std::string& name = "ecu.a2l") {
    // A second call with the same name overwrites the earlier file, so tests that need several
    // files pass names of their own.
    const auto path = dir_ / name;
    q7::test::writeFile(path, R"(ASAP2_VERSION 1 71
/begin PROJECT P ""
  /begin MODULE M ""
    /begin IF_DATA XCP
)" + transport + R"(
    /end IF_DATA
    /begin COMPU_METHOD CM "" IDENTICAL "%6.1" "V"
    /end COMPU_METHOD
    /begin RECORD_LAYOUT RL_UBYTE
      FNC_VALUES 1 UBYTE ROW_DIR DIRECT
    /end RECORD_LAYOUT
    /begin CHARACTERISTIC par "a parameter" VALUE 0x1000 RL_UBYTE 0 CM 0 200
    /end CHARACTERISTIC
  /end MODULE
/end PROJECT
)");
    return path;
  }

  // The returned function holds `this`, so a pool built on it must not outlive the fixture. Each
  // call adds to made_, which makes its size the number of channels opened so far.
  ChannelFactory factory() {
    return [this](const hal::CanChannelConfig& config) -> Result<std::unique_ptr<hal::ICanChannel>> {
      made_.push_back(config);
      return std::unique_ptr<hal::ICanChannel>(std::make_unique<q7::test::FakeCanChannel>(config.interfaceName));
    };
  }

  // Returns null after reporting a failure, so callers check the pointer before they use it.
  std::unique_ptr<Session> create(SessionConfig config, ChannelPool& pool) {
    auto created = createSession(std::move(config), pool);
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    return created.ok() ? std::move(created).value() : nullptr;
  }

  // Should the creation succeed against expectation, the session is destroyed on return, and an
  // empty Error makes the caller's comparisons fail.
  Error refusal(SessionConfig config, ChannelPool& pool) {
    auto created = createSession(std::move(config), pool);
    EXPECT_FALSE(created.ok());
    return created.ok() ? Error{} : created.error();
  }

  q7::test::TempDir dir_;
  std::vector<hal::CanChannelConfig> made_;
};

// The two identifiers differ in kind: 0x80000700 has bit 31 set and is the extended identifier
// 0x700, while 0x701 is a standard one.
const char* const kCanBlock = R"(/begin XCP_ON_CAN 0x0100
  CAN_ID_MASTER 0x80000700
  CAN_ID_SLAVE 0x701
  BAUDRATE 250000
  /begin CAN_FD MAX_DLC 64 CAN_FD_DATA_TRANSFER_BAUDRATE 4000000 /end CAN_FD
/end XCP_ON_CAN)";

} // namespace

TEST_F(SessionFactoryTest, CanTakesSettingsFromConfigurationOrA2l) {
  ChannelPool pool(factory());
  SessionConfig config;
  config.a2l = a2l(kCanBlock);
  config.can.interface = "PCAN_USBBUS1";
  config.serial.port = "ttyUSB0"; // CAN wins
  // The fallback works member by member: the command identifier comes from here, and the response
  // identifier, left unset, comes from the A2L file as 0x701.
  config.can.cmdId = 0x7E0;
  config.can.dataBitrate = 1000000; // not used without fd
  auto session = create(config, pool);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->linkName(), "PCAN_USBBUS1");
  EXPECT_EQ(session->linkAddress(), "PCAN_USBBUS1");
  EXPECT_EQ(session->linkKind(), LinkKind::can);
  EXPECT_EQ(session->serialTransport(), nullptr);
  EXPECT_FALSE(session->isUdp());
  EXPECT_FALSE(session->isSerial());
  EXPECT_EQ(session->consoleLog(), nullptr);
  ASSERT_NE(session->console(), nullptr);
  EXPECT_EQ(session->state(), SessionState::disconnected);
  EXPECT_EQ(session->xcpCanIds().cmd, (hal::CanId{0x7E0, false}));
  EXPECT_EQ(session->xcpCanIds().res, (hal::CanId{0x701, false}));
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_FALSE(made_[0].fd);
  ASSERT_TRUE(made_[0].nominal);
  EXPECT_EQ(made_[0].nominal->bitrate, 250000u);
  // Both the configuration and the A2L file name a data rate, but without fd neither reaches the
  // channel.
  EXPECT_FALSE(made_[0].data);

  // From the A2L: bit 31 marks the extended CMD identifier; FD takes its data rate.
  SessionConfig fd;
  fd.a2l = config.a2l;
  // Another interface, so a second channel is opened. The response identifier 0x701 is in use on
  // the first one already, which is no clash because identifiers have to be unique per interface.
  fd.can.interface = "PCAN_USBBUS2";
  fd.can.fd = true;
  auto fdSession = create(fd, pool);
  ASSERT_TRUE(fdSession);
  EXPECT_EQ(fdSession->xcpCanIds().cmd, (hal::CanId{0x700, true}));
  ASSERT_EQ(made_.size(), 2u);
  EXPECT_TRUE(made_[1].fd);
  ASSERT_TRUE(made_[1].data);
  EXPECT_EQ(made_[1].data->bitrate, 4000000u);
}

TEST_F(SessionFactoryTest, SessionsOnOneInterfaceShareAChannelAndTheirIds) {
  ChannelPool pool(factory());
  SessionConfig first;
  first.a2l = a2l(kCanBlock);
  first.can.interface = "PCAN_USBBUS1";
  auto a = create(first, pool);
  ASSERT_TRUE(a);

  SessionConfig second = first;
  second.can.cmdId = 0x7F0;
  // One shared identifier is enough for a refusal, although the command identifier 0x7F0 is free.
  second.can.resId = 0x701; // A's response identifier
  Error clash = refusal(second, pool);
  EXPECT_EQ(clash.code, ErrorCode::alreadyOpen);
  EXPECT_EQ(clash.message, "CAN-ID 0x701 is already used by another ECU on PCAN_USBBUS1");

  // With the clash of identifiers out of the way, the bitrate is the one remaining conflict:
  // 500000 here against the 250000 that the first session took from the A2L file.
  second.can.resId = 0x7F1;
  second.can.bitrate = 500000;
  EXPECT_EQ(refusal(second, pool).message,
            "PCAN_USBBUS1: bitrate 500000 conflicts with 250000 of another ECU on this channel");

  // Unset again, the rate comes from the same A2L file and matches. That 0x7F0 is accepted now
  // also shows that the two refused attempts did not keep it reserved.
  second.can.bitrate.reset();
  auto b = create(second, pool);
  ASSERT_TRUE(b);
  EXPECT_EQ(made_.size(), 1u);
  EXPECT_EQ(pool.channels().size(), 1u);

  // A's identifiers are free once A is gone.
  a.reset();
  // Uses the same identifiers as the first session, on the channel that the second one still
  // holds.
  SessionConfig third = first;
  EXPECT_TRUE(create(third, pool));
}

TEST_F(SessionFactoryTest, UdpAndSerial) {
  ChannelPool pool(factory());
  SessionConfig fromA2l;
  // No link is configured at all: the A2L file alone selects UDP and supplies both address and
  // port.
  fromA2l.a2l = a2l("/begin XCP_ON_UDP_IP 0x0100 5556 ADDRESS \"127.0.0.9\" /end XCP_ON_UDP_IP");
  auto udp = create(fromA2l, pool);
  ASSERT_TRUE(udp);
  EXPECT_TRUE(udp->isUdp());
  EXPECT_EQ(udp->linkKind(), LinkKind::udp);
  EXPECT_EQ(udp->linkName(), "udp:127.0.0.9:5556");
  EXPECT_EQ(udp->linkAddress(), "127.0.0.9:5556");

  SessionConfig configured;
  // This A2L file describes no transport, so the port falls back to 5555.
  configured.a2l = a2l("", "plain.a2l");
  configured.udp.host = "localhost";
  auto plain = create(configured, pool);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->linkName(), "udp:localhost:5555");

  SessionConfig serial;
  serial.a2l = a2l("/begin XCP_ON_SxI 0x0100 57600 /end XCP_ON_SxI", "sxi.a2l");
  serial.serial.port = "ttyUSB7";
  serial.udp.host = "localhost"; // serial wins over UDP
  auto line = create(serial, pool);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isSerial());
  EXPECT_FALSE(line->isUdp());
  EXPECT_EQ(line->linkKind(), LinkKind::serial);
  EXPECT_EQ(line->linkName(), "serial:ttyUSB7");
  EXPECT_EQ(line->linkAddress(), "ttyUSB7");
  // For a serial link the console doubles as the log of console output; the CAN session above has
  // a console but no such log.
  EXPECT_EQ(line->consoleLog(), line->console());
  EXPECT_NE(line->serialTransport(), nullptr);
  EXPECT_EQ(line->serialBaud(), 57600u);
  // The baud rate is looked up in three steps: the configuration (921600), then the A2L file
  // (57600), then the default of 115200.
  serial.serial.baudrate = 921600;
  EXPECT_EQ(create(serial, pool)->serialBaud(), 921600u);
  serial.a2l = configured.a2l;
  serial.serial.baudrate.reset();
  EXPECT_EQ(create(serial, pool)->serialBaud(), 115200u);
  // Neither UDP nor serial sessions may ask the pool for a CAN channel.
  EXPECT_TRUE(made_.empty());
}

TEST_F(SessionFactoryTest, Errors) {
  ChannelPool pool(factory());
  struct Case {
    SessionConfig config;
    ErrorCode code;
    // An empty text means that the code alone is compared.
    std::string message;
  };
  std::vector<Case> cases;
  {
    SessionConfig c;
    cases.push_back({c, ErrorCode::invalidArgument, "no A2L file configured"});
  }
  {
    SessionConfig c;
    c.a2l = dir_ / "missing.a2l";
    c.udp.host = "localhost";
    cases.push_back({c, ErrorCode::notFound, ""});
  }
  {
    SessionConfig c;
    c.a2l = a2l("", "none.a2l");
    cases.push_back(
        {c, ErrorCode::invalidArgument, "neither a CAN interface, a serial port nor a UDP host is configured"});
  }
  {
    SessionConfig c;
    // The TCP block decides the outcome even though a UDP host is configured.
    c.a2l = a2l("/begin XCP_ON_TCP_IP 0x0100 5555 ADDRESS \"127.0.0.1\" /end XCP_ON_TCP_IP", "tcp.a2l");
    c.udp.host = "localhost";
    cases.push_back({c, ErrorCode::unsupported, "XCP on TCP/IP is not supported yet (use UDP)"});
  }
  {
    SessionConfig c;
    // The block names the response identifier but no command identifier, and one of the two is not
    // enough.
    c.a2l = a2l("/begin XCP_ON_CAN 0x0100 CAN_ID_SLAVE 0x11 /end XCP_ON_CAN", "half.a2l");
    c.can.interface = "PCAN_USBBUS1";
    cases.push_back({c, ErrorCode::invalidArgument, "CAN-IDs for XCP are neither configured nor in the A2L"});
  }
  for (const Case& c : cases) {
    const Error error = refusal(c.config, pool);
    EXPECT_EQ(error.code, c.code) << error.message;
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, c.message);
      EXPECT_EQ(error.osError, 0);
      EXPECT_EQ(error.nativeCode, -1);
    }
  }
  // These refusals come before a channel is made, so a failed creation leaves no CAN interface
  // open.
  EXPECT_TRUE(made_.empty());
}

// No pool is passed in here, so the session itself has to keep alive whatever its channel depends
// on.
TEST_F(SessionFactoryTest, StandaloneSessionKeepsItsChannel) {
  SessionConfig config;
  config.a2l = a2l(kCanBlock);
  config.can.interface = "PCAN_USBBUS1";
  auto created = createStandaloneSession(config, factory());
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(made_.size(), 1u);
  EXPECT_EQ(created.value()->linkName(), "PCAN_USBBUS1");
}

TEST(SessionStateName, Names) {
  EXPECT_STREQ(stateName(SessionState::disconnected), "disconnected");
  EXPECT_STREQ(stateName(SessionState::connected), "connected");
  EXPECT_STREQ(stateName(SessionState::measuring), "measuring");
  EXPECT_STREQ(stateName(SessionState::reconnecting), "reconnecting");
  EXPECT_STREQ(stateName(SessionState::failed), "failed");
  // A value outside the enumeration still yields a printable text, not a null pointer.
  EXPECT_STREQ(stateName(static_cast<SessionState>(9)), "?");
}
