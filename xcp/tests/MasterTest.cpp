#include "xcp/Master.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/ScriptedTransport.h"

using namespace q7::xcp;
using namespace std::chrono_literals;
using q7::ErrorCode;
using q7::test::Packet;
using q7::test::ScriptedSlave;
using q7::test::ScriptedTransport;
using Reaction = ScriptedSlave::Reaction;

namespace {

MasterOptions fastOptions() {
  MasterOptions options;
  options.timeoutsMs = {20, 20, 20, 20, 20, 20, 10};
  options.synchRetries = 2;
  options.connectAttempts = 3;
  options.busyRetries = 2;
  options.useShortUpload = true;
  return options;
}

std::chrono::milliseconds gap(const ScriptedTransport::Sent& a, const ScriptedTransport::Sent& b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b.time - a.time);
}

class MasterTest : public ::testing::Test {
protected:
  void make(const MasterOptions& options = fastOptions()) { master = std::make_unique<Master>(transport, options); }
  void connect() {
    auto info = master->connect(0);
    ASSERT_TRUE(info.ok()) << info.error().message;
    transport.clearSent();
  }

  ScriptedTransport transport;
  ScriptedSlave slave{transport};
  std::unique_ptr<Master> master;
};

class CountingDtoSink : public IDtoSink {
public:
  void onDto(Bytes dto, const PacketTime&) override {
    last = dto[0];
    count.fetch_add(1);
  }
  std::atomic<int> count{0};
  std::atomic<int> last{-1};
};

class RecordingListener : public IMasterListener {
public:
  void onEvent(int code, Bytes, const PacketTime&) override { events.push_back(code); }
  void onServiceRequest(std::uint8_t code, Bytes packet) override {
    requests.push_back(code);
    lastRequestSize = packet.size();
  }
  std::vector<int> events;
  std::vector<int> requests;
  std::size_t lastRequestSize = 0;
};

} // namespace

// --- connection --------------------------------------------------------------

TEST_F(MasterTest, ConnectStartsTransportOnceAndStoresInfo) {
  make();
  slave.commModeBasic = 0x01;
  slave.maxDto = 0x0100;
  EXPECT_NE(transport.sink(), nullptr);
  auto info = master->connect(0);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_TRUE(master->isConnected());
  EXPECT_EQ(info.value().maxDto, 0x0100);
  EXPECT_TRUE(master->connectInfo().motorola());
  ASSERT_TRUE(master->connect(0).ok());
  EXPECT_EQ(transport.starts(), 1);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFF, 0xFF}));
  EXPECT_EQ(transport.sent()[0].bytes, (Packet{0xFF, 0x00}));

  master->stopTransport();
  EXPECT_FALSE(master->isConnected());
  EXPECT_FALSE(transport.running());
  ASSERT_TRUE(master->connect(0).ok());
  EXPECT_EQ(transport.starts(), 2);

  master.reset();
  EXPECT_FALSE(transport.running());
  EXPECT_EQ(transport.sink(), nullptr);
}

TEST_F(MasterTest, SilentSlaveUsesUpConnectAttempts) {
  make();
  slave.onCommand = [](const Packet&) { return Packet{}; };
  auto info = master->connect(0);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message, "CONNECT: no response from slave after 3 attempt(s)");
  EXPECT_EQ(info.error().code, ErrorCode::timeout);
  EXPECT_EQ(transport.sent().size(), 3u);
  EXPECT_EQ(master->statistics().timeouts, 3u);
  EXPECT_EQ(master->statistics().commandsSent, 3u);
  EXPECT_FALSE(master->isConnected());
}

TEST_F(MasterTest, UnlimitedConnectAttemptsUntilAnswer) {
  auto options = fastOptions();
  options.connectAttempts = 0;
  options.timeoutsMs[0] = 3;
  make(options);
  for (int i = 0; i < 5; ++i) slave.queue(0xFF, Reaction::silent());
  ASSERT_TRUE(master->connect(0).ok());
  // Then a SYNCH: an answer of an attempt before may still come.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}));
  EXPECT_EQ(master->statistics().timeouts, 5u);
}

TEST_F(MasterTest, ConnectModeOneUsesT6AndPausesT7) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 1;
  options.timeoutsMs[5] = 15;
  options.timeoutsMs[6] = 20;
  make(options);
  slave.queue(0xFF, Reaction::silent());
  ASSERT_TRUE(master->connect(1).ok());
  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u); // the SYNCH after a repeated CONNECT last
  EXPECT_EQ(sent[0].bytes, (Packet{0xFF, 0x01}));
  EXPECT_GE(gap(sent[0], sent[1]), 35ms);
  EXPECT_EQ(sent[2].bytes, Packet{0xFC});
}

TEST_F(MasterTest, ConnectFailures) {
  make();
  slave.queue(0xFF, Reaction::error(0x25));
  auto locked = master->connect(0);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().message, "CONNECT: ERR_ACCESS_LOCKED (0x25)");
  EXPECT_EQ(locked.error().nativeCode, 0x25);
  EXPECT_EQ(master->statistics().errorResponses, 1u);

  slave.queue(0xFF, Reaction::raw({0xFE}));
  EXPECT_EQ(master->connect(0).error().message, "CONNECT: ERR_GENERIC (0x31)");

  slave.queue(0xFF, Reaction::raw({0xFF, 0x00, 0x06, 0x08, 0x08, 0x00, 0x01, 0x01}));
  EXPECT_EQ(master->connect(0).error().message, "CONNECT: reserved address granularity");

  transport.setMaxPacketSize(8);
  slave.maxCto = 64;
  auto tooBig = master->connect(0);
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().message, "CONNECT: MAX_CTO 64 exceeds transport packet size 8");
  EXPECT_EQ(tooBig.error().code, ErrorCode::protocolError);
  EXPECT_FALSE(master->isConnected());

  transport.failSends(q7::Error{ErrorCode::ioError, "XCP on UDP: send: Network is unreachable"});
  auto sendFailed = master->connect(0);
  ASSERT_FALSE(sendFailed.ok());
  EXPECT_EQ(sendFailed.error().message, "CONNECT: XCP on UDP: send: Network is unreachable");
  EXPECT_EQ(sendFailed.error().code, ErrorCode::ioError);
  EXPECT_FALSE(master->isConnected());
}

TEST_F(MasterTest, StartFailureIsReturnedUnchanged) {
  make();
  transport.failStart(q7::Error{ErrorCode::notFound, "XCP on UDP: cannot resolve ecu: Name or service not known"});
  auto info = master->connect(0);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message, "XCP on UDP: cannot resolve ecu: Name or service not known");
  EXPECT_TRUE(transport.sent().empty());
}

TEST_F(MasterTest, CancelStopsAnEndlessConnectAndStaysUntilCleared) {
  auto options = fastOptions();
  options.connectAttempts = 0;
  options.timeoutsMs[0] = 60000; // a wait that only cancel can end
  make(options);
  slave.onCommand = [](const Packet&) { return Packet{}; };
  std::thread canceller([&] {
    while (transport.sent().empty()) std::this_thread::sleep_for(1ms);
    master->cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  auto info = master->connect(0);
  canceller.join();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message, "CONNECT: cancelled");
  EXPECT_EQ(info.error().code, ErrorCode::closed);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);

  EXPECT_TRUE(master->isCancelled());
  transport.clearSent();
  EXPECT_EQ(master->connect(0).error().message, "CONNECT: cancelled");
  EXPECT_TRUE(transport.sent().empty());

  master->clearCancel();
  slave.onCommand = nullptr;
  EXPECT_TRUE(master->connect(0).ok());
}

TEST_F(MasterTest, CancelEndsABusyPause) {
  auto options = fastOptions();
  options.busyRetries = 5;
  options.timeoutsMs[6] = 60000;
  make(options);
  connect();
  slave.queue(0xFD, Reaction::error(0x10));
  std::thread canceller([&] {
    while (transport.sent().empty()) std::this_thread::sleep_for(1ms);
    master->cancel();
  });
  auto status = master->getStatus();
  canceller.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "GET_STATUS: cancelled");
}

TEST_F(MasterTest, DisconnectOnlyWhenConnected) {
  make();
  ASSERT_TRUE(master->disconnect().ok());
  EXPECT_TRUE(transport.sent().empty());
  connect();
  slave.queue(0xFE, Reaction::error(0x31));
  auto failed = master->disconnect();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "DISCONNECT: ERR_GENERIC (0x31)");
  EXPECT_FALSE(master->isConnected());
  EXPECT_EQ(transport.sentCodes(), Packet{0xFE});
}

// --- commands --------------------------------------------------------------------

TEST_F(MasterTest, BusyTwiceThenOkSendsThreeTimesSpacedByT7) {
  auto options = fastOptions();
  options.timeoutsMs[6] = 15;
  make(options);
  connect();
  slave.queue(0xFD, Reaction::error(0x10));
  slave.queue(0xFD, Reaction::error(0x12));
  slave.sessionStatus = 0x49;
  auto status = master->getStatus();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status.value().sessionStatus, 0x49);
  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFD, 0xFD, 0xFD}));
  EXPECT_GE(gap(sent[0], sent[1]), 15ms);
  EXPECT_GE(gap(sent[1], sent[2]), 15ms);
  EXPECT_EQ(master->statistics().errorResponses, 2u);
}

TEST_F(MasterTest, BusyForeverFailsAfterBusyRetries) {
  make();
  connect();
  for (int i = 0; i < 3; ++i) slave.queue(0xF5, Reaction::error(0x10));
  auto held = master->lockTransactions();
  auto answer = master->command(held, encodeUpload(1), 0);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "UPLOAD: ERR_CMD_BUSY (0x10)");
  EXPECT_EQ(answer.error().code, ErrorCode::wouldBlock);
  EXPECT_EQ(transport.sent().size(), 3u);

  // ERR_DAQ_ACTIVE is not retried.
  transport.clearSent();
  slave.queue(0xF5, Reaction::error(0x11));
  EXPECT_EQ(master->command(held, encodeUpload(1), 0).error().message, "UPLOAD: ERR_DAQ_ACTIVE (0x11)");
  EXPECT_EQ(transport.sent().size(), 1u);
}

TEST_F(MasterTest, ErrorPacketOfOnlyThePidIsGeneric) {
  make();
  connect();
  slave.queue(0xFD, Reaction::raw({0xFE}));
  auto status = master->getStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "GET_STATUS: ERR_GENERIC (0x31)");
  EXPECT_EQ(status.error().nativeCode, 0x31);
}

TEST_F(MasterTest, UnknownCommandRefusedByTheSlave) {
  make();
  connect();
  Cto unknown;
  unknown.data[0] = 0x42;
  unknown.length = 1;
  slave.queue(0x42, Reaction::error(0x20));
  auto answer = master->command(unknown, 0);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "UNKNOWN_CMD: ERR_CMD_UNKNOWN (0x20)");
  EXPECT_EQ(answer.error().nativeCode, 32);
  EXPECT_EQ(answer.error().code, ErrorCode::unsupported);
}

TEST_F(MasterTest, TimeoutWithoutSynchRetries) {
  auto options = fastOptions();
  options.synchRetries = 0;
  make(options);
  connect();
  slave.queue(0xFD, Reaction::silent());
  auto status = master->getStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "GET_STATUS: no response from slave (t1)");
  EXPECT_EQ(status.error().code, ErrorCode::timeout);
  EXPECT_EQ(transport.sentCodes(), Packet{0xFD});
}

TEST_F(MasterTest, TimeoutSynchAndRepeat) {
  make();
  connect();
  slave.queue(0xFD, Reaction::silent());
  ASSERT_TRUE(master->getStatus().ok());
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFD, 0xFC, 0xFD}));

  // Silent every time: 3 sends, 2 SYNCH steps, then the message with the timeout's name.
  transport.clearSent();
  for (int i = 0; i < 3; ++i) slave.queue(0xFD, Reaction::silent());
  auto held = master->lockTransactions();
  const auto before = master->statistics().timeouts;
  auto answer = master->command(held, encodeGetStatus(), 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "GET_STATUS: no response from slave (t2)");
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFD, 0xFC, 0xFD, 0xFC, 0xFD}));
  EXPECT_EQ(master->statistics().timeouts - before, 3u);
}

TEST_F(MasterTest, SilentSynchFailsTheCommand) {
  make();
  connect();
  slave.queue(0xF6, Reaction::silent());
  for (int i = 0; i < 3; ++i) slave.queue(0xFC, Reaction::silent());
  auto held = master->lockTransactions();
  auto moved = master->setMta(held, {0x100, 0});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message, "SET_MTA: SYNCH: no response from slave");
  EXPECT_EQ(moved.error().code, ErrorCode::timeout);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF6, 0xFC, 0xFC, 0xFC}));
}

// The SYNCH before a command, after one that went unanswered, fails: the
// command was never sent, and a slave that answers SYNCH with another error
// is told from one that does not answer.
TEST_F(MasterTest, AFailedSynchBeforeACommandSaysWhatCame) {
  struct Case {
    const char* what;
    std::optional<Packet> synchAnswer; // nullopt: silent
    std::string message;
  };
  const Case cases[] = {
      {"ERR_CMD_UNKNOWN", Packet{0xFE, 0x20},
       "GET_STATUS not sent: SYNCH: answered ERR_CMD_UNKNOWN (0x20), not ERR_CMD_SYNCH"},
      {"silent", std::nullopt, "GET_STATUS not sent: SYNCH: no response from slave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = fastOptions();
    options.synchRetries = 0;
    make(options);
    connect();
    slave.queue(0xFD, Reaction::silent());
    ASSERT_FALSE(master->getStatus().ok());
    slave.onCommand = [&c](const Packet& command) -> std::optional<Packet> {
      if (command[0] != 0xFC) return std::nullopt;
      return c.synchAnswer ? *c.synchAnswer : Packet{};
    };
    transport.clearSent();
    const auto status = master->getStatus();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(status.error().code, ErrorCode::timeout);
    EXPECT_EQ(status.error().nativeCode, -1) << "no answer of the slave's to GET_STATUS";
    EXPECT_EQ(transport.sentCodes(), Packet{0xFC});
    slave.onCommand = {};
    master.reset();
  }
}

TEST_F(MasterTest, NegativeSynchRetriesSendNoSynch) {
  auto options = fastOptions();
  options.synchRetries = -1;
  make(options);
  auto synched = master->synch();
  ASSERT_FALSE(synched.ok());
  EXPECT_EQ(synched.error().message, "SYNCH: no response from slave");
  EXPECT_TRUE(transport.sent().empty());
}

TEST_F(MasterTest, BeforeRepeatRunsOnlyBeforeRepeats) {
  make();
  connect();
  int calls = 0;
  const Master::BeforeRepeat hook = [&](Master::Transaction& again) {
    ++calls;
    // The hook runs with the transaction held and may send itself.
    return master->setMta(again, {0x100, 0});
  };
  auto held = master->lockTransactions();
  slave.queue(0xF5, Reaction::error(0x10));
  ASSERT_TRUE(master->command(held, encodeUpload(1), 0, hook).ok());
  EXPECT_EQ(calls, 0);
  slave.queue(0xF5, Reaction::silent());
  transport.clearSent();
  ASSERT_TRUE(master->command(held, encodeUpload(1), 0, hook).ok());
  EXPECT_EQ(calls, 1);
  // The first answer may still come, out of turn: a SYNCH behind the
  // repeat's answer tells that it is the repeat's own.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF5, 0xFC, 0xF6, 0xF5, 0xFC}));

  slave.queue(0xF5, Reaction::silent());
  const Master::BeforeRepeat failing = [](Master::Transaction&) {
    return q7::Result<void>(q7::Error{ErrorCode::ioError, "hook failed"});
  };
  EXPECT_EQ(master->command(held, encodeUpload(1), 0, failing).error().message, "hook failed");
}

// A transaction only admits commands of the master that made it: another
// master's command would run without its own mutex.
TEST_F(MasterTest, CommandWithAnotherMastersTransactionAborts) {
  make();
  ScriptedTransport otherTransport;
  Master other(otherTransport, fastOptions());
  auto held = other.lockTransactions();
  EXPECT_DEATH((void)master->command(held, encodeGetStatus(), 0), "XCP command without its master's transaction");
}

// --- late responses and events ------------------------------------------------------

// A second copy of an answer comes when no command is outstanding: it cannot
// be told from another master's answer, and is counted as one; the next
// command sees only its own answer.
TEST_F(MasterTest, DuplicateIsForeignAndNextCommandGetsItsOwnAnswer) {
  make();
  connect();
  slave.sessionStatus = 0x11;
  slave.queue(0xFD, Reaction::duplicate(5ms));
  ASSERT_EQ(master->getStatus().value().sessionStatus, 0x11);
  ASSERT_TRUE(transport.waitForDeliveries());
  EXPECT_EQ(master->statistics().foreignResponses, 1u);
  EXPECT_EQ(master->statistics().lateResponses, 0u);

  slave.setMemory(0x40, {0xAB, 0xCD});
  auto bytes = master->upload({0x40, 0}, 2);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), (Packet{0xAB, 0xCD}));
}

// Responses and errors while no command waits are another master's, unless
// a command of this master gave up before them: then the first that many are
// its late answers. The listener hears each foreign one at once.
TEST_F(MasterTest, ResponsesWithNoCommandOutstandingAreForeign) {
  class ForeignListener : public IMasterListener {
  public:
    void onForeignResponse(Bytes packet, const PacketTime& time) override {
      packets.emplace_back(packet.begin(), packet.end());
      times.push_back(time.hostNs);
    }
    std::vector<Packet> packets;
    std::vector<std::uint64_t> times;
  } listener;
  // No SYNCH and repeat: a command that times out gives up at once.
  auto options = fastOptions();
  options.synchRetries = 0;
  make(options);
  master->setListener(&listener);
  connect();
  // Another master's CONNECT answer and FREE_DAQ error.
  transport.deliver({0xFF, 0x05, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01});
  transport.deliver({0xFE, 0x11});
  EXPECT_EQ(master->statistics().foreignResponses, 2u);
  EXPECT_EQ(master->statistics().lateResponses, 0u);
  ASSERT_EQ(listener.packets.size(), 2u);
  EXPECT_EQ(listener.packets[1], (Packet{0xFE, 0x11}));

  // GET_STATUS times out: its answer may still come.
  slave.queue(0xFD, Reaction::silent());
  EXPECT_FALSE(master->getStatus());
  transport.deliver({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(master->statistics().lateResponses, 1u);
  EXPECT_EQ(master->statistics().foreignResponses, 2u);
  // That answer came; the next stray one is foreign again.
  transport.deliver({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(master->statistics().foreignResponses, 3u);
  EXPECT_EQ(listener.packets.size(), 3u);
}

// The late answer of the timed-out command comes in right before SYNCH's own,
// with no time for the waiting thread to look between them.
TEST_F(MasterTest, SynchDropsTheLateAnswerOfTheTimedOutCommand) {
  make();
  connect();
  slave.sessionStatus = 0x22;
  slave.queue(0xFD, Reaction::lost());
  slave.queue(0xFC, Reaction::preceded({0xFF, 0x22, 0x00, 0x00, 0x00, 0x00}));
  auto status = master->getStatus();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status.value().sessionStatus, 0x22);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFD, 0xFC, 0xFD}));
  EXPECT_EQ(master->statistics().lateResponses, 1u);
}

// A slave that stalls on one SHORT_UPLOAD and then answers everything it
// was sent, in order: the late answer, then those of the SYNCHs meant to
// re-synchronise, and only then the next command's. Each upload returns its
// own bytes or an error, never those of another; the next command first
// re-synchronises, and a late ERR_CMD_SYNCH is nobody's answer.
TEST_F(MasterTest, ALateAnswerIsNeverALaterCommandsValue) {
  struct Case {
    const char* what;
    std::int32_t synchRetries;
    std::chrono::milliseconds stall; // T1 is 100 ms
  };
  const std::vector<Case> cases = {
      {"no SYNCH retries: the command fails at T1", 0, 250ms},
      {"every SYNCH attempt times out too", 2, 450ms},
      {"the first SYNCH times out, the second is answered", 2, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = fastOptions();
    options.timeoutsMs[0] = 100;
    options.synchRetries = c.synchRetries;
    make(options);
    connect();
    slave.setMemory(0x10, {0x00, 0x00, 0xC0, 0x3F}); // gain
    slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44}); // offset
    slave.queue(0xF4, Reaction::stall(c.stall));
    auto gain = master->upload({0x10, 0}, 4);
    if (gain.ok()) {
      EXPECT_EQ(gain.value(), (Packet{0x00, 0x00, 0xC0, 0x3F}));
    }
    // A read may fail while the slave still stalls (its SYNCH unanswered).
    for (int i = 0; i < 4; ++i) {
      auto offset = master->upload({0x20, 0}, 4);
      if (offset.ok()) {
        EXPECT_EQ(offset.value(), (Packet{0x11, 0x22, 0x33, 0x44})) << "read " << i;
      }
    }
    ASSERT_TRUE(transport.waitForDeliveries());
    auto last = master->upload({0x20, 0}, 4);
    ASSERT_TRUE(last.ok()) << last.error().message;
    EXPECT_EQ(last.value(), (Packet{0x11, 0x22, 0x33, 0x44}));
    // Re-synchronised: the next read goes out alone.
    transport.clearSent();
    ASSERT_TRUE(master->upload({0x20, 0}, 4).ok());
    EXPECT_EQ(transport.sentCodes(), Packet{0xF4});
    master.reset();
  }
}

// A slave that answers one SHORT_UPLOAD past T1, after the SYNCH that
// followed it: the late answer comes while the repeat waits, and the
// repeat's own, 40 ms on the way, while the next upload waits. Nothing in the
// answers tells them apart; a SYNCH behind each answer taken while one is
// owed does, and every upload returns its own bytes.
TEST_F(MasterTest, AnAnswerLateOutOfTurnIsNeverALaterCommandsValue) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 300;
  make(options);
  connect();
  slave.latency = 40ms;
  slave.setMemory(0x10, {0x00, 0x00, 0xC0, 0x3F}); // gain
  slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44}); // offset
  slave.queue(0xF4, Reaction::lateUntil(0xF4));
  auto gain = master->upload({0x10, 0}, 4);
  ASSERT_TRUE(gain.ok()) << gain.error().message;
  EXPECT_EQ(gain.value(), (Packet{0x00, 0x00, 0xC0, 0x3F}));
  for (int i = 0; i < 3; ++i) {
    auto offset = master->upload({0x20, 0}, 4);
    ASSERT_TRUE(offset.ok()) << offset.error().message;
    EXPECT_EQ(offset.value(), (Packet{0x11, 0x22, 0x33, 0x44})) << "read " << i;
  }
  ASSERT_TRUE(transport.waitForDeliveries());
  // The repeat that took the late answer went again after the SYNCH behind
  // it; then nothing was owed, and the reads went out alone.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF4, 0xFC, 0xF4, 0xFC, 0xF4, 0xF4, 0xF4, 0xF4}));
  EXPECT_EQ(master->statistics().lateResponses, 1u);
}

// The late answer of an upload that gave up comes right ahead of the next
// upload's own, both before the master looks at either, as from a fast
// slave. The one taken is doubtful, the other one beside it says so: the
// upload goes again (SET_MTA first for UPLOAD, whose MTA moved on), or,
// without repeats left, fails as out of step. Never another name's value.
TEST_F(MasterTest, ALateAnswerRightAheadOfTheOwnIsNoValue) {
  struct Case {
    const char* what;
    bool useShortUpload;
    std::int32_t synchRetries;
    std::uint8_t held; // the command whose first answer comes late
  };
  const Case cases[] = {
      {"SHORT_UPLOAD without repeats", true, 0, 0xF4},
      {"UPLOAD without repeats", false, 0, 0xF5},
      {"UPLOAD repeated", false, 2, 0xF5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = fastOptions();
    options.timeoutsMs[0] = 100;
    options.useShortUpload = c.useShortUpload;
    options.synchRetries = c.synchRetries;
    make(options);
    connect();
    slave.setMemory(0x10, {0x00, 0x00, 0xC0, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE}); // gain, then other bytes
    slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44});                         // offset
    slave.queue(c.held, Reaction::lateUntil(c.held));
    auto gain = master->upload({0x10, 0}, 4);
    if (c.synchRetries == 0) {
      ASSERT_FALSE(gain.ok());
      EXPECT_NE(gain.error().message.find("no response from slave"), std::string::npos) << gain.error().message;
      transport.clearSent();
      // The late gain and the offset's own come together.
      auto offset = master->upload({0x20, 0}, 4);
      ASSERT_FALSE(offset.ok()) << "took " << ::testing::PrintToString(offset.value());
      EXPECT_EQ(offset.error().message,
                std::string(c.useShortUpload ? "SHORT_UPLOAD" : "UPLOAD") + ": the ECU's answers are out of step");
      EXPECT_EQ(transport.sentCodes(),
                c.useShortUpload ? (Packet{0xFC, 0xF4, 0xFC}) : (Packet{0xFC, 0xF6, 0xF5, 0xFC}));
    } else {
      ASSERT_TRUE(gain.ok()) << gain.error().message;
      EXPECT_EQ(gain.value(), (Packet{0x00, 0x00, 0xC0, 0x3F}));
      // The repeat after the timeout took the late answer, its own beside
      // it: the MTA is set again before the repeat of the repeat.
      EXPECT_EQ(transport.sentCodes(), (Packet{0xF6, 0xF5, 0xFC, 0xF6, 0xF5, 0xFC, 0xF6, 0xF5}));
    }
    // Nothing is owed any more: the next read goes out alone.
    transport.clearSent();
    auto offset = master->upload({0x20, 0}, 4);
    ASSERT_TRUE(offset.ok()) << offset.error().message;
    EXPECT_EQ(offset.value(), (Packet{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(transport.sentCodes(), c.useShortUpload ? Packet{0xF4} : (Packet{0xF6, 0xF5}));
    master.reset();
  }
}

// The slot goes by what the command waits for, not by what came before the
// answer: one overtaken by a DTO is taken, and the DTO reaches its sink.
TEST_F(MasterTest, AnAnswerOvertakenByADtoIsTaken) {
  make();
  CountingDtoSink sink;
  master->setDtoSink(&sink);
  connect();
  slave.sessionStatus = 0x40;
  slave.queue(0xFD, Reaction::preceded({0x03, 0x11, 0x22, 0x33}));
  const auto status = master->getStatus();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status.value().sessionStatus, 0x40);
  EXPECT_EQ(sink.count.load(), 1);
  EXPECT_EQ(master->statistics().lateResponses, 0u);
  EXPECT_EQ(transport.sentCodes(), Packet{0xFD});
  master->setDtoSink(nullptr);
}

// While an earlier command's answer is owed, a response too short to be the
// waiting command's answer is that one: SET_MTA's answer, come late, is no
// upload's, which waits on for its own.
TEST_F(MasterTest, AnAnswerTooShortForTheCommandIsAnEarlierOnesWhileOneIsOwed) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 300;
  options.useShortUpload = false;
  make(options);
  connect();
  slave.latency = 40ms;
  slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44});
  slave.queue(0xF6, Reaction::lateUntil(0xF5));
  auto offset = master->upload({0x20, 0}, 4);
  ASSERT_TRUE(offset.ok()) << offset.error().message;
  EXPECT_EQ(offset.value(), (Packet{0x11, 0x22, 0x33, 0x44}));
  ASSERT_TRUE(transport.waitForDeliveries());
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF6, 0xFC, 0xF6, 0xF5}));
}

// The first CONNECT is answered late, so the second attempt takes that
// answer and its own comes behind it: the SYNCH after the connect drops it.
// A connect after a command that went unanswered may take that command's
// answer for its own: it re-synchronises and asks again.
TEST_F(MasterTest, ConnectRepetitionsLeaveNoAnswerBehind) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 400;
  make(options);
  slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44});
  // A slow slave: the second answer comes 1080 ms after the first CONNECT.
  // Each wait has 200 ms to spare on either side, for a busy machine.
  slave.queue(0xFF, Reaction::stall(600ms));
  slave.queue(0xFF, Reaction::stall(480ms));
  auto info = master->connect(0);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFF, 0xFF, 0xFC}));
  auto bytes = master->upload({0x20, 0}, 4);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes.value(), (Packet{0x11, 0x22, 0x33, 0x44}));

  // GET_STATUS fails at T1, its answer comes while the next CONNECT waits.
  auto noSynch = fastOptions();
  noSynch.timeoutsMs[0] = 400;
  noSynch.synchRetries = 0;
  master.reset();
  make(noSynch);
  connect();
  slave.sessionStatus = 0x40;
  slave.queue(0xFD, Reaction::stall(600ms));
  EXPECT_FALSE(master->getStatus().ok());
  transport.clearSent();
  info = master->connect(0);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info.value().maxCto, 8);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFF, 0xFC, 0xFF}));
  transport.clearSent();
  bytes = master->upload({0x20, 0}, 4);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes.value(), (Packet{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(transport.sentCodes(), Packet{0xF4});
}

// A slave held (a stopped process) while GET_STATUS and both SYNCHs after
// it go unanswered, and let go while the next CONNECT waits: it works
// through what queued up, an answer every 40 ms, answering each command sent
// meanwhile in turn. The CONNECT takes GET_STATUS's late answer; the SYNCH
// after it must wait for its own ERR_CMD_SYNCH behind those of the SYNCHs
// that gave up, or the CONNECTs' answers come to the commands after it.
TEST_F(MasterTest, ALateSynchAnswerIsNotTheNextSynchsOwn) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 400;
  options.synchRetries = 1;
  make(options);
  connect();
  slave.setMemory(0x20, {0x11, 0x22, 0x33, 0x44});
  // GET_STATUS and two SYNCHs time out at 1200 ms; the held answers come
  // from 1450 ms on, while the CONNECT sent at 1200 ms waits, and all of
  // them well within the T1 of the SYNCH after it.
  slave.queue(0xFD, Reaction::stall(1450ms, 40ms));
  const auto status = master->getStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "GET_STATUS: SYNCH: no response from slave");
  transport.clearSent();
  auto info = master->connect(0);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info.value().maxCto, 8);
  EXPECT_EQ(transport.sentCodes(), (Packet{0xFF, 0xFC, 0xFF}));
  transport.clearSent();
  for (int i = 0; i < 3; ++i) {
    auto bytes = master->upload({0x20, 0}, 4);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes.value(), (Packet{0x11, 0x22, 0x33, 0x44})) << "read " << i;
  }
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF4, 0xF4, 0xF4}));
}

// Each EV_CMD_PENDING starts T1 anew: the answer comes 1.25 s after the
// command, past T1. Events and answer are a quarter of T1 apart, which
// leaves a busy machine three quarters of a second to hand each one over.
TEST_F(MasterTest, PendingEventsExtendTheWait) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 1000;
  make(options);
  connect();
  slave.queue(0xFD, Reaction::pending(4, 250ms));
  const auto before = master->statistics();
  auto status = master->getStatus();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(transport.sentCodes(), Packet{0xFD});
  EXPECT_EQ(master->statistics().timeouts, before.timeouts);
  EXPECT_EQ(master->statistics().events - before.events, 4u);
}

// An owner that stops takes back what EV_CMD_PENDING gave: a wait extended
// past T1 ends at once, a new one ends at T1, and neither is repeated after
// a SYNCH. A slave that answers in time is still heard.
TEST_F(MasterTest, EndedPendingWaitsEndAtTheCommandsOwnTimeout) {
  auto options = fastOptions();
  options.timeoutsMs[0] = 300;
  make(options);
  connect();
  // A minute of EV_CMD_PENDING before the answer: a wait that still ends in
  // failure ended while the slave kept extending it, however slow the machine.
  const auto pendingForever = [&] { slave.queue(0xFD, Reaction::pending(1200, 50ms)); };
  const std::string kept = "the ECU kept answering EV_CMD_PENDING to GET_STATUS for ";

  // Ended from another thread while the wait has been extended for 0.6 s.
  pendingForever();
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    while (transport.sent().empty()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(600ms);
    master->endPendingWaits();
    ended = true;
  });
  auto status = master->getStatus();
  stopper.join();
  ASSERT_TRUE(ended.load());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::timeout);
  EXPECT_EQ(status.error().message.rfind(kept, 0), 0u) << status.error().message;
  EXPECT_EQ(status.error().message.substr(status.error().message.size() - 2), " s");
  EXPECT_TRUE(isEndedPendingWait(status.error()));
  EXPECT_TRUE(isEndedPendingWait(q7::withContext("ECU", status.error())));
  EXPECT_FALSE(isEndedPendingWait(q7::Error{ErrorCode::timeout, "GET_STATUS: no response from slave (t1)"}));
  // The kind, not the words: a message that reads alike is no ended wait.
  EXPECT_FALSE(isEndedPendingWait(q7::Error{ErrorCode::timeout, status.error().message}));
  EXPECT_EQ(transport.sentCodes(), Packet{0xFD}) << "no SYNCH, no repeat";

  // Ended before the command: T1 still holds, then the wait ends.
  master->stopTransport(); // drops the pending events still queued
  connect();
  pendingForever();
  const auto begin = std::chrono::steady_clock::now();
  status = master->getStatus();
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message.rfind(kept, 0), 0u) << status.error().message;
  EXPECT_GE(took, 300ms);
  EXPECT_EQ(transport.sentCodes(), Packet{0xFD});

  // A slave that answers within T1 is heard as ever.
  master->stopTransport();
  connect();
  slave.queue(0xFD, Reaction::pending(2, 50ms));
  EXPECT_TRUE(master->getStatus().ok());

  // Calls nest; once every end has been undone, pending extends waits again.
  master->endPendingWaits();
  master->allowPendingWaits();
  master->allowPendingWaits();
  slave.queue(0xFD, Reaction::pending(8, 100ms));
  status = master->getStatus();
  EXPECT_TRUE(status.ok()) << status.error().message;
}

TEST_F(MasterTest, EventsAndServiceRequests) {
  make();
  RecordingListener listener;
  master->setListener(&listener);
  connect();
  transport.deliver({0xFD});
  EXPECT_EQ(master->statistics().events, 1u);
  EXPECT_TRUE(master->isConnected());
  transport.deliver({0xFC, 0x01, 0x41});
  transport.deliver({0xFC});
  transport.deliver({0xFD, 0x07});
  EXPECT_FALSE(master->isConnected());
  EXPECT_EQ(listener.events, (std::vector<int>{-2, 7}));
  EXPECT_EQ(listener.requests, (std::vector<int>{1, 0}));
  EXPECT_EQ(master->statistics().events, 2u);

  transport.clearSent();
  auto status = master->getStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "XCP slave not connected");
  EXPECT_EQ(status.error().code, ErrorCode::notOpen);
  EXPECT_TRUE(transport.sent().empty());
  master->setListener(nullptr);
}

// --- DTO routing ------------------------------------------------------------------

TEST_F(MasterTest, DtosReachTheSinkUntilItIsRemoved) {
  make();
  CountingDtoSink sink;
  master->setDtoSink(&sink);
  transport.deliver({}); // ignored
  ASSERT_TRUE(transport.start().ok());
  transport.deliver({0x00, 1, 2});
  transport.deliver({0xFB});
  EXPECT_EQ(sink.count.load(), 2);
  EXPECT_EQ(sink.last.load(), 0xFB);
  master->setDtoSink(nullptr);
  transport.deliver({0x01});
  EXPECT_EQ(sink.count.load(), 2);
  EXPECT_EQ(master->statistics().dtos, 3u);
}

TEST_F(MasterTest, SwappedOutSinkCanBeDestroyedAtOnce) {
  make();
  ASSERT_TRUE(transport.start().ok());
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    while (!stop.load()) transport.deliver({0x00, 0x11});
  });
  int delivered = 0;
  for (int i = 0; i < 200; ++i) {
    auto sink = std::make_unique<CountingDtoSink>();
    master->setDtoSink(sink.get());
    while (sink->count.load() == 0) std::this_thread::yield();
    master->setDtoSink(nullptr);
    delivered += sink->count.load();
    sink.reset(); // a use after this would be caught by the address sanitizer
  }
  stop.store(true);
  receiver.join();
  EXPECT_GE(delivered, 200);
}

// --- memory transfer -------------------------------------------------------------

TEST_F(MasterTest, UploadUsesShortUploadWhenItFits) {
  make();
  connect();
  const Packet memory{1, 2, 3, 4, 5, 6, 7, 8};
  slave.setMemory(0x1000, memory);
  auto seven = master->upload({0x1000, 0}, 7);
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven.value(), Packet(memory.begin(), memory.begin() + 7));
  EXPECT_EQ(transport.sentCodes(), Packet{0xF4});
  EXPECT_EQ(transport.sent()[0].bytes, (Packet{0xF4, 7, 0, 0, 0x00, 0x10, 0, 0}));

  transport.clearSent();
  auto eight = master->upload({0x1000, 0}, 8);
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight.value(), memory);
  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, (Packet{0xF6, 0, 0, 0, 0x00, 0x10, 0, 0}));
  EXPECT_EQ(sent[1].bytes, (Packet{0xF5, 7}));
  EXPECT_EQ(sent[2].bytes, (Packet{0xF5, 1}));
}

TEST_F(MasterTest, ShortUploadRefusedUntilNextConnect) {
  make();
  connect();
  slave.setMemory(0x20, {9, 8, 7, 6});
  slave.queue(0xF4, Reaction::error(0x20));
  auto first = master->upload({0x20, 0}, 4);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first.value(), (Packet{9, 8, 7, 6}));
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF4, 0xF6, 0xF5}));
  transport.clearSent();
  ASSERT_TRUE(master->upload({0x20, 0}, 4).ok());
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF6, 0xF5}));
  connect();
  ASSERT_TRUE(master->upload({0x20, 0}, 4).ok());
  EXPECT_EQ(transport.sentCodes(), Packet{0xF4});

  // Other refusals are returned as they are.
  slave.queue(0xF4, Reaction::error(0x22));
  EXPECT_EQ(master->upload({0x20, 0}, 4).error().message, "SHORT_UPLOAD: ERR_OUT_OF_RANGE (0x22)");
}

TEST_F(MasterTest, GranularityFourCountsElements) {
  auto options = fastOptions();
  options.useShortUpload = false;
  make(options);
  slave.commModeBasic = 0x04;
  connect();
  const Packet memory{1, 2, 3, 4, 5, 6, 7, 8};
  slave.setMemory(0x10 * 4, memory);
  auto data = master->upload({0x10, 0}, 8);
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(data.value(), memory);
  auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].bytes, (Packet{0xF5, 1}));
  EXPECT_EQ(sent[2].bytes, (Packet{0xF5, 1}));

  transport.clearSent();
  const Packet written{0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2};
  ASSERT_TRUE(master->download({0x20, 0}, written).ok());
  sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, (Packet{0xF6, 0, 0, 0, 0x20, 0, 0, 0}));
  EXPECT_EQ(sent[1].bytes, (Packet{0xF0, 1, 0, 0, 0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ(sent[2].bytes, (Packet{0xF0, 1, 0, 0, 0xE, 0xF, 0x1, 0x2}));
  EXPECT_EQ(slave.memory(0x20 * 4, 8), written);

  transport.clearSent();
  auto odd = master->upload({0x10, 0}, 6);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message, "upload size must be a non-zero multiple of AG");
  EXPECT_EQ(odd.error().code, ErrorCode::invalidArgument);
  auto empty = master->download({0x10, 0}, Packet{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "download size must be a non-zero multiple of AG");
  EXPECT_TRUE(transport.sent().empty());
}

TEST_F(MasterTest, ShortUploadResponseIsRefused) {
  make();
  connect();
  slave.queue(0xF4, Reaction::raw({0xFF, 1, 2, 3, 4}));
  auto data = master->upload({0x0, 0}, 7);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message, "SHORT_UPLOAD response shorter than requested");
  EXPECT_EQ(data.error().code, ErrorCode::protocolError);

  slave.queue(0xF5, Reaction::raw({0xFF, 1, 2, 3, 4}));
  EXPECT_EQ(master->upload({0x0, 0}, 8).error().message, "UPLOAD response shorter than requested");
}

TEST_F(MasterTest, RepeatedUploadSetsTheMtaAgain) {
  auto options = fastOptions();
  options.synchRetries = 1;
  make(options);
  connect();
  Packet memory(14);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0x30 + i);
  slave.setMemory(0x500, memory);
  slave.queue(0xF5, Reaction::answer());
  slave.queue(0xF5, Reaction::silent());
  auto data = master->upload({0x500, 2}, 14);
  ASSERT_TRUE(data.ok()) << data.error().message;
  EXPECT_EQ(data.value(), memory);
  const auto sent = transport.sent();
  EXPECT_EQ(transport.sentCodes(), (Packet{0xF6, 0xF5, 0xF5, 0xFC, 0xF6, 0xF5, 0xFC}));
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[4].bytes, (Packet{0xF6, 0, 0, 2, 0x07, 0x05, 0, 0}));
}

TEST_F(MasterTest, DownloadSplitsByMaxCto) {
  make();
  connect();
  const Packet data{1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(master->download({0x200, 0}, data).ok());
  const auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].bytes, (Packet{0xF0, 6, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sent[2].bytes, (Packet{0xF0, 3, 7, 8, 9}));
  EXPECT_EQ(slave.memory(0x200, 9), data);

  slave.queue(0xF0, Reaction::error(0x23));
  EXPECT_EQ(master->download({0x200, 0}, data).error().message, "DOWNLOAD: ERR_WRITE_PROTECTED (0x23)");
}

TEST_F(MasterTest, LargestPacketsAtMaxCto255) {
  make();
  slave.maxCto = 255;
  connect();
  Packet memory(600);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7);
  slave.setMemory(0, memory);
  auto data = master->upload({0, 0}, 600);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), memory);
  auto sent = transport.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].bytes, (Packet{0xF5, 254}));
  EXPECT_EQ(sent[3].bytes, (Packet{0xF5, 92}));

  transport.clearSent();
  ASSERT_TRUE(master->download({0x1000, 0}, memory).ok());
  sent = transport.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].bytes[1], 253);
  EXPECT_EQ(sent[1].bytes.size(), 255u);
  EXPECT_EQ(sent[3].bytes[1], 600 - 2 * 253);
  EXPECT_EQ(slave.memory(0x1000, 600), memory);
}

TEST_F(MasterTest, TransfersNeedAConnection) {
  make();
  EXPECT_EQ(master->upload({0, 0}, 4).error().message, "XCP slave not connected");
  EXPECT_EQ(master->download({0, 0}, Packet{1}).error().message, "XCP slave not connected");
  EXPECT_EQ(master->getCommModeInfo().error().message, "XCP slave not connected");
  EXPECT_TRUE(transport.sent().empty());
}
