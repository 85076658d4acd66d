// q7-sim on the virtual CAN bus, against a master in this process that goes
// through the real PCAN binding, channel, broker and XCP on CAN transport.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "a2l/A2lReader.h"
#include "a2l/SignalResolution.h"
#include "platform/PcanAdapter.h"
#include "sim/SimModel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "xcp/CanTransport.h"
#include "xcp/ChannelBroker.h"
#include "xcp/Master.h"

namespace q7::sim {
namespace {

using namespace std::chrono_literals;
using q7::test::ChildProcess;

// Runs q7-sim as a child process on a virtual CAN bus and checks it from the outside: by its error
// output, its exit code and the bus log. Where a test speaks XCP, the simulator writes an A2L, the
// test loads it, and both the channel and the transport are set up from it, so a wrong description
// breaks the connection. The uploaded bytes are then compared with a model built in this process.
// The environment variables that select the bus library, its directory and the log are set in the
// constructor, before a child starts or a channel is opened. startSim() returns only once the
// simulator has said that it runs, and gives null if it does not.
class SimCanTest : public ::testing::Test {
protected:
  // dir_ is declared last but is already constructed when this body runs, so tapPath() may use it.
  // The final 1 replaces values left by an earlier test, which gives each test a bus and a log of
  // its own.
  SimCanTest() {
    ::setenv("Q7_PCAN_LIBRARY", (q7::test::libDir() / "libq7vcan.so").c_str(), 1);
    ::setenv("Q7_VCAN_DIR", (dir_ / "bus").c_str(), 1);
    ::setenv("Q7_VCAN_TAP", tapPath().c_str(), 1);
  }

  std::filesystem::path sim() const { return q7::test::binDir() / "q7-sim"; }
  std::filesystem::path tapPath() const { return dir_ / "tap.log"; }
  // Reads the log anew at each call, so a later call also sees the frames sent in between.
  std::string tap() const { return q7::test::readFile(tapPath()); }

  // Starts q7-sim and waits for its running line.
  std::unique_ptr<ChildProcess> startSim(std::vector<std::string> args) {
    auto child = std::make_unique<ChildProcess>(sim(), std::move(args));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (child->err().find("Ctrl-C to stop") == std::string::npos) {
      // A child that has ended stops the wait at once instead of using up the 10 s. Its error
      // output goes into the failure, and callers have to check for null.
      if (!child->running() || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "q7-sim did not start: " << child->err();
        return nullptr;
      }
      std::this_thread::sleep_for(5ms);
    }
    return child;
  }

  static a2l::Module loadModule(const std::filesystem::path& path) {
    auto file = a2l::load(path);
    EXPECT_TRUE(file) << (file ? "" : file.error().message);
    return file.value().modules.at(0);
  }

  // What the session makes of the A2L's XCP on CAN block.
  static xcp::CanTransportConfig transportConfig(const a2l::Module& module) {
    const a2l::XcpOnCan& can = module.xcp.value().can.value();
    xcp::CanTransportConfig config;
    // Bit 31 marks an extended identifier and is no part of the number: 0x80000700 becomes 0x700
    // with the flag set, while 0x7F0 stays as it is with the flag clear.
    config.cmdId = {*can.canIdMaster & 0x7FFFFFFF, (*can.canIdMaster & 0x80000000u) != 0};
    config.resId = {*can.canIdSlave & 0x7FFFFFFF, (*can.canIdSlave & 0x80000000u) != 0};
    config.maxDlcRequired = can.maxDlcRequired;
    // A MAX_DLC in the A2L is what makes the bus CAN FD here; without one the limit is the 8 bytes
    // of a classic frame. channelConfig() decides by the same field, so channel and transport
    // agree.
    config.fd = can.maxDlc.has_value();
    config.brs = true;
    config.maxDlc = can.maxDlc.value_or(8);
    return config;
  }

  static hal::CanChannelConfig channelConfig(const a2l::Module& module) {
    const a2l::XcpOnCan& can = module.xcp.value().can.value();
    hal::CanChannelConfig config;
    config.interfaceName = "PCAN_USBBUS1";
    config.fd = can.maxDlc.has_value();
    config.nominal = hal::CanBitTiming{*can.baudrate, 0};
    // The data phase gets a rate only if the A2L names one; a classic description leaves it unset.
    if (can.canFdDataTransferBaudrate) config.data = hal::CanBitTiming{*can.canFdDataTransferBaudrate, 0};
    return config;
  }

  // The bytes of a signal in the model the simulator starts with.
  static std::vector<std::uint8_t> initialBytes(const session::SignalSpec& spec, bool motorola) {
    SimModel::Options options;
    // Has to equal the base address q7-sim uses, as spec.address comes from its A2L. With another
    // base the read would fail or fetch the bytes of something else.
    options.baseAddress = 0x10000;
    options.motorola = motorola;
    SimModel model = SimModel::createDefault(options);
    // The size of the buffer decides how much is read. Raw bytes are returned, not a number, so
    // the comparison also covers the byte order.
    std::vector<std::uint8_t> bytes(a2l::dataTypeSize(spec.dataType));
    EXPECT_TRUE(model.read(spec.address, bytes));
    return bytes;
  }

  // Connects over the virtual bus and uploads sim_amplitude.
  void connectAndUpload(const a2l::Module& module, bool motorola) {
    auto channel = hal::pcanAdapter().openChannel(channelConfig(module)).value();
    broker::ChannelBroker broker(*channel);
    ASSERT_TRUE(channel->open());
    {
      // Master and transport live in this inner block so that they are gone before the channel
      // they work through is closed, also when an ASSERT returns early.
      xcp::CanTransport transport(broker, transportConfig(module));
      xcp::MasterOptions options;
      // Long waits, so that a busy machine does not turn a slow answer into a failure.
      options.timeoutsMs = {2000, 2000, 2000, 2000, 2000, 2000, 50};
      xcp::Master master(transport, options);
      auto connected = master.connect(0);
      ASSERT_TRUE(connected) << connected.error().message;
      // The address is looked up in the A2L rather than written here, so the upload also checks
      // the address the simulator put there.
      auto spec = a2l::resolveSignal(module, "sim_amplitude", motorola);
      ASSERT_TRUE(spec);
      auto bytes = master.upload(xcp::Address{spec.value().address, spec.value().addressExtension},
                                 a2l::dataTypeSize(spec.value().dataType));
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(bytes.value(), initialBytes(spec.value(), motorola));
      EXPECT_TRUE(master.disconnect());
    }
    channel->close();
  }

  q7::test::TempDir dir_;
};

TEST_F(SimCanTest, MasterUploadsOverClassicCan) {
  const auto a2lPath = dir_ / "sim.a2l";
  auto child = startSim({"PCAN_USBBUS1", "-b", "500000", "--a2l", a2lPath.string()});
  ASSERT_TRUE(child);
  EXPECT_NE(child->err().find("q7-sim running on PCAN_USBBUS1 (CMD 0x7F0, RES 0x7F1), Ctrl-C to stop"),
            std::string::npos);
  const a2l::Module module = loadModule(a2lPath);
  // Checked first because the unpadded CONNECT expected below depends on it.
  ASSERT_FALSE(module.xcp->can->maxDlcRequired);
  connectAndUpload(module, false);
  // No MAX_DLC_REQUIRED: the CONNECT goes out as its two bytes; the answer comes on 0x7F1.
  EXPECT_NE(tap().find(" PCAN_USBBUS1 7F0#FF00\n"), std::string::npos) << tap();
  // Only the start of the answer is fixed; the bytes after FF are left open.
  EXPECT_NE(tap().find(" PCAN_USBBUS1 7F1#FF"), std::string::npos) << tap();

  // The same ECU described with MAX_DLC_REQUIRED: every request fills the frame.
  std::string text = q7::test::readFile(a2lPath);
  const auto baudrate = text.find("BAUDRATE 500000");
  ASSERT_NE(baudrate, std::string::npos);
  // Goes in front of BAUDRATE as a line of its own. Only the description changes: the simulator
  // runs on unaware of it, and the padding is the master's doing.
  text.insert(baudrate, "MAX_DLC_REQUIRED\n        ");
  q7::test::writeFile(dir_ / "padded.a2l", text);
  const a2l::Module padded = loadModule(dir_ / "padded.a2l");
  ASSERT_TRUE(padded.xcp->can->maxDlcRequired);
  connectAndUpload(padded, false);
  // FF00 and twelve zeros are 16 digits, or 8 bytes. Both passes write to the same log, but the
  // line end in the pattern keeps this frame and the short FF00 one apart.
  EXPECT_NE(tap().find(" PCAN_USBBUS1 7F0#FF00000000000000\n"), std::string::npos) << tap();

  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(SimCanTest, MasterUploadsOverCanFdWithExtendedIds) {
  const auto a2lPath = dir_ / "sim.a2l";
  // The identifiers are given in decimal with bit 31 set: 2147485440 is 0x80000700 and 2147485441
  // is 0x80000701. The log shows them as eight digits without that bit.
  auto child = startSim({"PCAN_USBBUS1", "-b", "500000", "--fd", "-d", "2000000", "--pad", "--motorola",
                         "--cmd-id", "2147485440", "--res-id", "2147485441", "--a2l", a2lPath.string()});
  ASSERT_TRUE(child);
  EXPECT_NE(child->err().find("(CMD 0x80000700, RES 0x80000701)"), std::string::npos) << child->err();
  const a2l::Module module = loadModule(a2lPath);
  ASSERT_EQ(module.xcp->can->maxDlc, 64);
  connectAndUpload(module, true);
  // Requests rounded up to an FD length with bit-rate switch; answers padded to MAX_CTO 64.
  EXPECT_NE(tap().find(" PCAN_USBBUS1 00000700##1FF00\n"), std::string::npos) << tap();
  const auto answer = tap().find(" PCAN_USBBUS1 00000701##1FF");
  ASSERT_NE(answer, std::string::npos);
  const auto lineEnd = tap().find('\n', answer);
  // The distance to the line end is the prefix plus two digits for each data byte, so 64 bytes
  // make 128. FF is left out of the prefix here because it is the first data byte.
  EXPECT_EQ(lineEnd - answer, std::string(" PCAN_USBBUS1 00000701##1").size() + 128) << "64 data bytes";
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(SimCanTest, ListenOnlySimulatorDoesNotAnswer) {
  const auto a2lPath = dir_ / "sim.a2l";
  auto child = startSim({"PCAN_USBBUS1", "-b", "500000", "--listen-only", "--a2l", a2lPath.string()});
  ASSERT_TRUE(child);
  const a2l::Module module = loadModule(a2lPath);
  auto channel = hal::pcanAdapter().openChannel(channelConfig(module)).value();
  broker::ChannelBroker broker(*channel);
  ASSERT_TRUE(channel->open());
  {
    xcp::CanTransport transport(broker, transportConfig(module));
    xcp::MasterOptions options;
    // No answer is expected, so short waits and a single attempt keep the test quick.
    options.timeoutsMs = {50, 50, 50, 50, 50, 50, 5};
    options.connectAttempts = 1;
    xcp::Master master(transport, options);
    auto connected = master.connect(0);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, ErrorCode::timeout);
  }
  channel->close();
  // The request has to be on the bus first; only then does the missing 0x7F1 frame show that the
  // simulator heard it and kept silent.
  EXPECT_NE(tap().find(" PCAN_USBBUS1 7F0#FF00\n"), std::string::npos);
  EXPECT_EQ(tap().find("7F1#"), std::string::npos) << tap();
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(), 0);
}

// A DBC message longer than a classic frame is sent cut to 8 bytes: said
// once per such message at start, and not on a CAN FD bus, where it goes
// out whole.
TEST_F(SimCanTest, LongDbcMessagesOnAClassicBusAreWarnedOfOnce) {
  const auto dbcPath = dir_ / "long.dbc";
  // The DBC gives identifiers in decimal, the warnings in hexadecimal: 300 is 0x12C and 400 is
  // 0x190. Tail starts at bit 80, in byte 10, and so lies wholly in the part that is cut off.
  // Short just fits and must not be named.
  q7::test::writeFile(dbcPath, "VERSION \"\"\nBU_: SIM\n"
                               "BO_ 100 Short: 8 SIM\n SG_ A : 0|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BO_ 300 Long: 12 SIM\n SG_ Tail : 80|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BO_ 400 Longer: 16 SIM\n SG_ B : 0|8@1+ (1,0) [0|0] \"\" SIM\n");
  const std::string longWarning =
      "warning: DBC message Long (0x12C) needs 12 bytes, a classic CAN frame carries 8: it is sent cut to 8 bytes, "
      "its signals past byte 8 reach nobody (--fd sends it whole)\n";
  const std::string longerWarning =
      "warning: DBC message Longer (0x190) needs 16 bytes, a classic CAN frame carries 8: it is sent cut to 8 "
      "bytes, its signals past byte 8 reach nobody (--fd sends it whole)\n";
  for (const bool fd : {false, true}) {
    SCOPED_TRACE(fd ? "CAN FD" : "classic");
    std::vector<std::string> args{"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string(),
                                  "--dbc-cycle", "5"};
    if (fd) args.insert(args.end(), {"--fd", "-d", "2000000"});
    auto child = startSim(args);
    ASSERT_TRUE(child);
    // Some rounds of sending: still one warning each.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tap().find("PCAN_USBBUS1 190#") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0);
    // Read after the child has ended, so a warning printed late is counted too.
    const std::string err = child->err();
    const auto count = [&err](const std::string& text) {
      std::size_t n = 0;
      // Each search starts one character past the last hit, so every occurrence is found and the
      // loop ends at npos.
      for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(longWarning), fd ? 0u : 1u) << err;
    EXPECT_EQ(count(longerWarning), fd ? 0u : 1u) << err;
    EXPECT_EQ(err.find("DBC message Short"), std::string::npos) << err;
  }
}

TEST_F(SimCanTest, RefusedSetUps) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The error output is compared whole, so an extra line fails too. The limits differ by case: 16
  // is too long for a classic frame, whereas 10 is within the 64 of CAN FD but lies between the
  // frame lengths 8 and 12, so there is nothing to pad to.
  const Case cases[] = {
      {{"PCAN_USBBUS1"},
       "error: PCAN_USBBUS1: PCAN needs a bit rate (in the ECU or bus settings, or BAUDRATE in the A2L)\n"},
      {{"PCAN_USBBUS1", "-b", "500000", "--max-cto", "16"},
       "error: MAX_CTO/MAX_DTO 16 does not fit a CAN frame (at most 8 bytes, 64 with --fd)\n"},
      {{"PCAN_USBBUS1", "-b", "500000", "--fd", "--pad", "--max-cto", "10"},
       "error: --pad: MAX_CTO 10 is no CAN FD frame length (8, 12, 16, 20, 24, 32, 48 or 64)\n"},
      {{"PCAN_USBBUS1", "-b", "300000"},
       "error: PCAN_USBBUS1: bit rate 300000 is not a PCAN standard rate (1M, 800k, 500k, 250k, 125k, 100k, 50k, "
       "20k, 10k, 5k)\n"},
      {{"PCAN_USBBUS9", "-b", "500000"},
       "error: cannot open PCAN_USBBUS9: PCAN channel not found (adapter connected? channel name, e.g. "
       "PCAN_USBBUS1?)\n"},
  };
  for (const auto& c : cases) {
    auto result = q7::test::runProgram(sim(), c.args);
    EXPECT_EQ(result.exitCode, 1) << c.error;
    EXPECT_EQ(result.err, c.error);
  }
}

// A DBC message on the slave's own response or command identifier would
// reach the master as XCP packets: refused before anything is sent. The
// same number as an extended identifier, or without the slave, is no clash.
TEST_F(SimCanTest, DbcMessagesOnTheXcpIdentifiersAreRefused) {
  const auto dbcPath = dir_ / "clash.dbc";
  const auto write = [&](const std::string& id) {
    q7::test::writeFile(dbcPath, "VERSION \"\"\nBU_: SIM\nBO_ " + id + " Clash: 8 SIM\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" SIM\n");
  };
  const std::string advice = ": a master would take its frames for XCP packets (move the message, or the XCP "
                             "identifiers with --cmd-id/--res-id)\n";
  // 2033 is 0x7F1, the response identifier q7-sim uses when none is given.
  write("2033");
  auto refused = q7::test::runProgram(sim(), {"PCAN_USBBUS1", "-b", "500000", "--dbc", dbcPath.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "error: DBC message Clash (0x7F1) is on the XCP response identifier of this ECU" + advice);
  // 256 is 0x100, which clashes only because --cmd-id moves the command identifier there.
  write("256");
  refused = q7::test::runProgram(sim(), {"PCAN_USBBUS1", "-b", "500000", "--cmd-id", "0x100", "--dbc", dbcPath.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "error: DBC message Clash (0x100) is on the XCP command identifier of this ECU" + advice);

  // 0x7F1 as an extended identifier (bit 31 in the DBC), and the DBC alone.
  for (const auto& [id, noXcp] : {std::pair<std::string, bool>{"2147485681", false}, {"2033", true}}) {
    SCOPED_TRACE(id);
    write(id);
    std::vector<std::string> args{"PCAN_USBBUS1", "-b", "500000", "--dbc", dbcPath.string()};
    if (noXcp) args.push_back("--no-xcp");
    auto child = startSim(args);
    ASSERT_TRUE(child);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The running line alone would not show that the DBC message was accepted, so the test waits
    // for the report that it is being sent.
    while (child->err().find("sending 1 DBC message") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->err().find("error:"), std::string::npos) << child->err();
  }
}

} // namespace
} // namespace q7::sim
