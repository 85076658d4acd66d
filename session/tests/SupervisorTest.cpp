// Supervision of a running measurement against q7-sim on UDP: lost DAQ data
// and failed status checks, the abort, retry and retry_forever policies,
// reconnection into the same recording, and prompt stopping; on CAN FD, a
// reconnection to a slave with other limits.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/LogCapture.h"
#include "session/tests/SimLink.h"
#include "storage/Recording.h"
#include "xcp/DaqConfig.h"
#include "tests/support/RecordSinks.h"

using namespace q7;
using namespace q7::session;
using namespace q7::session::test;
using namespace std::chrono_literals;

namespace {

class SupervisorTest : public ::testing::Test {
protected:
  // Starts the simulator and a measurement of sim_ramp ("10ms").
  void start(const std::function<void(SessionConfig&)>& adjust, bool record = false,
             std::vector<std::string> simArgs = {}) {
    link_ = std::make_unique<SimLink>(Link::udp, dir_.path(), std::move(simArgs));
    ASSERT_TRUE(link_->started()) << link_->err();
    SessionConfig config = link_->config();
    adjust(config);
    auto created = createStandaloneSession(config);
    ASSERT_TRUE(created.ok()) << created.error().message;
    session_ = std::move(created).value();
    session_->setListener(&states_);
    ASSERT_TRUE(session_->connect().ok());
    MeasurementOptions options;
    options.signals = {"sim_ramp"};
    options.recordSink = &sink_;
    if (record) options.recordingDir = dir_ / "rec";
    auto started = session_->startMeasurement(options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    ASSERT_TRUE(waitForRecords(5));
  }

  bool waitForRecords(std::uint64_t more, std::chrono::milliseconds timeout = 5s) {
    const std::uint64_t target = sink_.total + more;
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms))
      if (sink_.total >= target) return true;
    return false;
  }

  // The simulator's status lines (-v, one a second): whether a master is
  // connected, and the DTOs it has sent in all.
  std::vector<std::pair<bool, std::uint64_t>> simStatus() const {
    std::vector<std::pair<bool, std::uint64_t>> status;
    std::istringstream err(link_->err());
    for (std::string line; std::getline(err, line);) {
      int connected = 0;
      unsigned long long commands = 0, responses = 0, dtos = 0;
      if (std::sscanf(line.c_str(), "connected=%d commands=%llu responses=%llu dtos=%llu", &connected, &commands,
                      &responses, &dtos) == 4)
        status.emplace_back(connected != 0, dtos);
    }
    return status;
  }

  void pauseSim() { link_->sim().process().signal(SIGSTOP); }
  void resumeSim() { link_->sim().process().signal(SIGCONT); }

  void TearDown() override {
    if (link_ && link_->started()) resumeSim();
    if (session_) session_->setListener(nullptr);
  }

  q7::test::TempDir dir_;
  // The session's threads call both until the session is gone: declared
  // before it, so destroyed after it. A failed measurement is still set up
  // and takes the records of a simulator that resumes.
  StateRecorder states_;
  q7::test::CountingRecordSink sink_;
  std::unique_ptr<SimLink> link_;
  std::unique_ptr<Session> session_;
};

} // namespace

TEST_F(SupervisorTest, LostDataThenReconnectedIntoTheSameRecording) {
  start(
      [](SessionConfig& c) {
        c.reconnect.policy = ReconnectPolicy::retry;
        c.reconnect.heartbeatMs = 200; // 4 x 10 ms fit: the record-counter check
        c.reconnect.intervalMs = 50;
        c.reconnect.attempts = 100;
      },
      true);
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::reconnecting, "connection lost: no DAQ data for 200 ms", 5s));
  EXPECT_EQ(session_->state(), SessionState::reconnecting);
  const std::uint64_t before = sink_.total;
  resumeSim();
  ASSERT_TRUE(states_.waitFor(SessionState::measuring, "reconnected after ", 10s));
  ASSERT_TRUE(waitForRecords(20));
  ASSERT_TRUE(session_->stopMeasurement().ok());
  EXPECT_EQ(session_->state(), SessionState::connected);

  const SessionStats stats = session_->statistics();
  EXPECT_EQ(stats.reconnects, 1u);
  EXPECT_EQ(stats.connectionLosses, 1u);
  EXPECT_EQ(stats.daq.records, sink_.total.load()); // both decoders summed
  EXPECT_EQ(stats.writer.recordsDropped, 0u);
  auto recording = storage::Recording::open(dir_ / "rec");
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  EXPECT_EQ(recording.value()->info.groups.size(), 1u);
  EXPECT_EQ(recording.value()->recordCount(0), sink_.total.load());
  EXPECT_GT(recording.value()->recordCount(0), before);

  // The next measurement counts its own losses and reconnects: none.
  MeasurementOptions again;
  again.signals = {"sim_ramp"};
  again.recordSink = &sink_;
  ASSERT_TRUE(session_->startMeasurement(again).ok());
  ASSERT_TRUE(waitForRecords(5));
  EXPECT_EQ(session_->statistics().reconnects, 0u);
  ASSERT_TRUE(session_->stopMeasurement().ok());
  EXPECT_EQ(session_->statistics().reconnects, 0u);
  EXPECT_EQ(session_->statistics().connectionLosses, 0u);
}

TEST_F(SupervisorTest, StatusCheckAfterRestartOfTheSimulator) {
  start([](SessionConfig& c) {
    c.reconnect.policy = ReconnectPolicy::retry;
    c.reconnect.heartbeatMs = 30; // below 4 x 10 ms: GET_STATUS checks
    c.reconnect.intervalMs = 20;
    c.reconnect.attempts = 200;
  });
  ASSERT_TRUE(link_->restart()) << link_->err();
  ASSERT_TRUE(states_.waitFor(SessionState::reconnecting, "connection lost: ", 5s));
  ASSERT_TRUE(states_.waitFor(SessionState::measuring, "reconnected after ", 10s));
  ASSERT_TRUE(waitForRecords(20)); // the new simulator measures again
  EXPECT_EQ(session_->state(), SessionState::measuring);
  ASSERT_TRUE(session_->stopMeasurement().ok());
  EXPECT_GE(session_->statistics().reconnects, 1u);
}

TEST_F(SupervisorTest, DaqStoppedInTheEcu) {
  start([](SessionConfig& c) {
    c.reconnect.heartbeatMs = 30;
  });
  // Another master gets no answer from the simulator the session holds...
  auto intruder = createStandaloneSession(link_->config());
  ASSERT_TRUE(intruder.ok());
  const auto refused = intruder.value()->connect();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("no response from slave"), std::string::npos) << refused.error().message;
  intruder.value().reset();
  // ...so DAQ stops behind the supervisor's back through the session's own
  // master, as another master on a CAN bus could stop it.
  ASSERT_TRUE(xcp::stopDaq(session_->master()).ok());
  ASSERT_TRUE(states_.waitFor(SessionState::failed, "connection lost: ", 5s));
  const auto changes = states_.changes();
  EXPECT_EQ(changes.back(), std::make_pair(SessionState::failed, std::string("connection lost: DAQ no longer running in the ECU")));
}

// The ECU that the session gave up may be alive all the same: the stop sends
// it one START_STOP_SYNCH and one DISCONNECT, each waited for T1 at most.
TEST_F(SupervisorTest, AbortFailsAndTheStopEndsALostLinkBounded) {
  start([](SessionConfig& c) { c.reconnect.heartbeatMs = 200; });
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::failed, "connection lost: no DAQ data for 200 ms", 5s));
  const auto changesBefore = states_.changes().size();
  const auto sent = session_->master().statistics().commandsSent;
  q7::test::LogCapture log;
  ASSERT_TRUE(session_->stopMeasurement().ok());
  // Each sent once and ended by its own timeout: no SYNCH, no repeat.
  EXPECT_EQ(session_->master().statistics().commandsSent, sent + 2) << "START_STOP_SYNCH and DISCONNECT";
  EXPECT_EQ(log.count("stopping DAQ of an ECU taken as lost: timeout"), 1u);
  EXPECT_EQ(log.count("ending the XCP session of an ECU taken as lost: timeout"), 1u);
  EXPECT_EQ(session_->state(), SessionState::failed);
  EXPECT_EQ(states_.changes().size(), changesBefore);
  EXPECT_EQ(session_->statistics().connectionLosses, 1u);
  EXPECT_EQ(session_->statistics().reconnects, 0u);
  resumeSim();
  // A new measurement after the failure starts again.
  ASSERT_TRUE(session_->connect().ok());
  MeasurementOptions options;
  options.signals = {"sim_ramp"};
  EXPECT_TRUE(session_->startMeasurement(options).ok());
}

// The session took the ECU as lost, but it streams again: the stop ends DAQ
// and the XCP session in the ECU all the same, which then sends no more.
TEST_F(SupervisorTest, AFailedSessionWhoseEcuStillStreamsStopsItAtTheEnd) {
  start([](SessionConfig& c) { c.reconnect.heartbeatMs = 200; }, false, {"-v"});
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::failed, "connection lost: no DAQ data for 200 ms", 5s));
  resumeSim();
  const auto dtos = [&] { return session_->master().statistics().dtos; };
  const std::uint64_t atResume = dtos();
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       dtos() < atResume + 3 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(dtos(), atResume + 3) << "the simulator streams again";
  const auto sent = session_->master().statistics().commandsSent;
  ASSERT_TRUE(session_->stopMeasurement().ok());
  EXPECT_EQ(session_->master().statistics().commandsSent, sent + 2) << "START_STOP_SYNCH and DISCONNECT";
  EXPECT_EQ(session_->state(), SessionState::failed);
  // By the ECU's own count: once it tells that it has no master, the next
  // second of its 10 ms list brings no DTO.
  const std::size_t atStop = simStatus().size();
  std::vector<std::pair<bool, std::uint64_t>> status;
  std::size_t ended = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    status = simStatus();
    for (ended = atStop; ended < status.size() && status[ended].first;) ++ended;
    if (ended + 1 < status.size()) break;
  }
  ASSERT_LT(ended + 1, status.size()) << "the simulator's session did not end: " << link_->err();
  EXPECT_EQ(status[ended + 1].second, status[ended].second) << "the ECU streams no more";
}

TEST_F(SupervisorTest, RetryWithoutAttemptsFailsAtOnce) {
  start([](SessionConfig& c) {
    c.reconnect.policy = ReconnectPolicy::retry;
    c.reconnect.attempts = 0;
    c.reconnect.heartbeatMs = 200;
    c.reconnect.intervalMs = 60000;
  });
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::failed, "reconnect failed after 0 attempt(s)", 5s));
  const auto changes = states_.changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2].first, SessionState::reconnecting);
}

TEST_F(SupervisorTest, RetryGivesUpAfterTheConfiguredAttempts) {
  q7::test::LogCapture log;
  // The link's T1 of 200 ms and three CONNECTs of the configuration, so that
  // the set-up holds on a busy machine; only the count of attempts matters.
  start([](SessionConfig& c) {
    c.reconnect.policy = ReconnectPolicy::retry;
    c.reconnect.attempts = 5;
    c.reconnect.heartbeatMs = 200;
    c.reconnect.intervalMs = 20;
  });
  const SessionConfig& config = link_->config();
  pauseSim();
  // Five attempts of their CONNECTs, each waiting T1, ten times over.
  const std::chrono::milliseconds t1((*config.xcp.timeoutsMs)[0]);
  const auto attemptsTime = 5 * (config.xcp.connectAttempts * t1 + 20ms);
  ASSERT_TRUE(states_.waitFor(SessionState::failed, "reconnect failed after 5 attempt(s)", 10 * attemptsTime + 2s));
  for (int attempt = 1; attempt <= 5; ++attempt)
    EXPECT_TRUE(log.contains("reconnect attempt " + std::to_string(attempt) + ": ")) << attempt;
  EXPECT_FALSE(log.contains("reconnect attempt 6: "));
  // The listener hears each failed attempt too, in order.
  const std::vector<std::string> warnings = states_.warnings();
  ASSERT_EQ(warnings.size(), 5u);
  for (std::size_t i = 0; i < warnings.size(); ++i)
    EXPECT_EQ(warnings[i].rfind("reconnect attempt " + std::to_string(i + 1) + ": ", 0), 0u) << warnings[i];
}

TEST_F(SupervisorTest, StopDuringReconnectWaitIsPrompt) {
  start([](SessionConfig& c) {
    c.reconnect.policy = ReconnectPolicy::retry;
    c.reconnect.heartbeatMs = 200;
    c.reconnect.intervalMs = 60000;
  });
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::reconnecting, "connection lost: ", 5s));
  resumeSim();
  const auto begin = std::chrono::steady_clock::now();
  (void)session_->stopMeasurement();
  // Half the minute's wait the stop cuts short, however slow the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_NE(session_->state(), SessionState::reconnecting);
}

TEST_F(SupervisorTest, StopCancelsUnlimitedConnectAttempts) {
  start([](SessionConfig& c) {
    c.reconnect.policy = ReconnectPolicy::retryForever;
    c.reconnect.heartbeatMs = 200;
    c.reconnect.intervalMs = 0; // raised to the supervisor's lower bound
    c.xcp.connectAttempts = 0;  // CONNECT without a limit
  });
  pauseSim();
  ASSERT_TRUE(states_.waitFor(SessionState::reconnecting, "connection lost: ", 5s));
  // Stopped once the endless CONNECT has gone out.
  const auto sent = [&] { return session_->master().statistics().commandsSent; };
  const auto atLoss = sent();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       sent() == atLoss && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(sent(), atLoss);
  const auto begin = std::chrono::steady_clock::now();
  (void)session_->stopMeasurement();
  // The CONNECT never ends by itself: a stop that returns at all cancelled
  // it. The bound only keeps a stop that waits for it from passing unseen.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_NE(session_->state(), SessionState::reconnecting);
}

// A stop while the link is down: while reconnecting (the slave was taken as
// gone at the loss) it sends one bounded stop of DAQ and DISCONNECT; when the
// stop itself got no answer, nothing more. Either way the session ends
// disconnected and owes no DISCONNECT.
TEST_F(SupervisorTest, StopOfALostLinkEndsDisconnectedOwingNoDisconnect) {
  for (const bool reconnecting : {true, false}) {
    SCOPED_TRACE(reconnecting ? "stop while reconnecting" : "stop unanswered");
    start([reconnecting](SessionConfig& c) {
      c.reconnect.policy = ReconnectPolicy::retryForever;
      // A heartbeat far beyond the test: the loss is found by the stop alone.
      c.reconnect.heartbeatMs = reconnecting ? 200 : 600000;
      c.reconnect.intervalMs = 20;
      c.xcp.connectAttempts = 1;
    });
    link_->sim().process().signal(SIGKILL);
    ASSERT_TRUE(link_->sim().process().wait().has_value());
    if (reconnecting) {
      ASSERT_TRUE(states_.waitFor(SessionState::reconnecting, "connection lost: ", 5s));
      // Stopped in the wait between two attempts: their CONNECTs are done.
      std::this_thread::sleep_for(100ms);
      const auto before = session_->master().statistics().commandsSent;
      EXPECT_TRUE(session_->stopMeasurement().ok());
      EXPECT_LE(session_->master().statistics().commandsSent, before + 3) << "at most a CONNECT and the two";
    } else {
      const auto stopped = session_->stopMeasurement();
      ASSERT_FALSE(stopped.ok());
      EXPECT_EQ(stopped.error().code, ErrorCode::timeout) << stopped.error().message;
    }
    EXPECT_EQ(session_->state(), SessionState::disconnected);
    EXPECT_FALSE(session_->master().isConnected());
    const auto sent = session_->master().statistics().commandsSent;
    session_->disconnect();
    EXPECT_EQ(session_->master().statistics().commandsSent, sent);
    session_->setListener(nullptr);
    session_.reset();
  }
}

// A connected ECU that goes away while nothing is measured is noticed as a
// measuring one is: reads fail at once instead of showing old values, the
// reconnect policy runs, and once it is back reads and a measurement work.
TEST(SupervisorIdle, ALostIdleEcuIsNoticedAndReconnected) {
  for (const ReconnectPolicy policy : {ReconnectPolicy::retryForever, ReconnectPolicy::abort}) {
    SCOPED_TRACE(policy == ReconnectPolicy::abort ? "abort" : "retry_forever");
    q7::test::TempDir dir;
    SimLink link(Link::udp, dir.path());
    ASSERT_TRUE(link.started()) << link.err();
    SessionConfig config = link.config();
    config.reconnect.policy = policy;
    config.reconnect.heartbeatMs = 200;
    config.reconnect.intervalMs = 50;
    // A reconnection's CONNECT goes on until the ECU answers, so a read that
    // waited for it could not end while the ECU is stopped.
    config.xcp.connectAttempts = 0;
    StateRecorder states;
    auto created = createStandaloneSession(config);
    ASSERT_TRUE(created.ok()) << created.error().message;
    std::unique_ptr<Session> session = std::move(created).value();
    session->setListener(&states);
    ASSERT_TRUE(session->connect().ok());
    ASSERT_TRUE(session->readValue("sim_ramp").ok());

    link.sim().process().signal(SIGSTOP);
    const SessionState lost = policy == ReconnectPolicy::abort ? SessionState::failed : SessionState::reconnecting;
    ASSERT_TRUE(states.waitFor(lost, "connection lost: GET_STATUS: ", 10s));
    EXPECT_EQ(session->state(), lost);
    const auto before = session->master().statistics();
    if (policy == ReconnectPolicy::retryForever) {
      // Read while the reconnection's first CONNECT is on its way.
      const auto sent = [&] { return session->master().statistics().commandsSent; };
      for (const auto deadline = std::chrono::steady_clock::now() + 10s;
           sent() == before.commandsSent && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
      ASSERT_GT(sent(), before.commandsSent);
    }
    auto reading = std::async(std::launch::async, [&] { return session->readValue("sim_ramp"); });
    // The bound only keeps a read that waits for the CONNECT from hanging
    // the test: the ECU stays stopped until the read has returned.
    const bool returned = reading.wait_for(60s) == std::future_status::ready;
    if (!returned) link.sim().process().signal(SIGCONT);
    const auto read = reading.get();
    ASSERT_TRUE(returned) << "the read waited for the reconnection's CONNECT";
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "XCP slave not connected");
    if (policy == ReconnectPolicy::abort) {
      EXPECT_EQ(session->master().statistics().commandsSent, before.commandsSent) << "nothing sent for the read";
    }
    if (policy == ReconnectPolicy::retryForever) {
      // A measurement cannot start meanwhile, and the reconnecting goes on.
      q7::test::CountingRecordSink none;
      MeasurementOptions options;
      options.signals = {"sim_ramp"};
      options.recordSink = &none;
      EXPECT_FALSE(session->startMeasurement(options).ok());
      EXPECT_EQ(session->state(), SessionState::reconnecting);
    }
    link.sim().process().signal(SIGCONT);

    if (policy == ReconnectPolicy::retryForever) {
      ASSERT_TRUE(states.waitFor(SessionState::connected, "reconnected after ", 10s));
      EXPECT_EQ(session->state(), SessionState::connected);
      // One loss, told once: the failed start is none.
      std::size_t losses = 0;
      for (const auto& [state, message] : states.changes())
        if (message.rfind("connection lost: ", 0) == 0) ++losses;
      EXPECT_EQ(losses, 1u);
    } else {
      // Connect again by hand, as the user does after a failure.
      ASSERT_TRUE(session->connect().ok());
    }
    EXPECT_TRUE(session->readValue("sim_ramp").ok());
    q7::test::CountingRecordSink sink;
    MeasurementOptions options;
    options.signals = {"sim_ramp"};
    options.recordSink = &sink;
    auto started = session->startMeasurement(options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         sink.total < 5 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(5ms);
    EXPECT_GE(sink.total.load(), 5u);
    EXPECT_TRUE(session->stopMeasurement().ok());
    session->disconnect();
    session->setListener(nullptr);
  }
}

// A CAN FD slave that comes back from a reconnection with MAX_CTO and
// MAX_DTO 8 instead of 64: the lists planned again for it take 20 signals of
// the 1 ms event in many small frames, far more of the bus than the limit
// allows, and the session fails and says so, as the first start would have.
TEST(SupervisorCan, AReconnectionThatPlansAgainChecksTheBusLoad) {
  q7::test::TempDir dir;
  SimLink link(Link::can, dir.path(), {"--fd", "-d", "2000000", "--max-cto", "64", "--signals", "20"});
  ASSERT_TRUE(link.started()) << link.err();
  SessionConfig config = link.config();
  config.can.fd = true;
  config.can.bitrate = 500000;
  config.can.dataBitrate = 2000000;
  config.reconnect.policy = ReconnectPolicy::retry;
  // Long enough that a loaded machine's late frames are no loss: the only
  // loss is the restart.
  config.reconnect.heartbeatMs = 1000;
  config.reconnect.intervalMs = 50;
  config.reconnect.attempts = 100;
  auto created = createStandaloneSession(config);
  ASSERT_TRUE(created.ok()) << created.error().message;
  StateRecorder states;
  q7::test::CountingRecordSink sink;
  std::unique_ptr<Session> session = std::move(created).value();
  session->setListener(&states);
  ASSERT_TRUE(session->connect().ok());
  MeasurementOptions options;
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sim_signal_%04d", i);
    options.signals.push_back(name);
  }
  options.recordSink = &sink;
  auto started = session->startMeasurement(options);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_LT(started.value().load.load, config.daq.maxBusLoad);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sink.total < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GE(sink.total.load(), 50u);

  ASSERT_TRUE(link.restartWith("--max-cto", "8"));
  ASSERT_TRUE(states.waitFor(SessionState::failed,
                             "the ECU came back with other limits (MAX_CTO 64 -> 8, MAX_DTO 64 -> 8): planned again "
                             "for them, estimated bus load ",
                             20s));
  bool named = false;
  for (const auto& [state, message] : states.changes())
    named = named || (state == SessionState::failed && message.find("% exceeds the limit of 80 %") != std::string::npos);
  EXPECT_TRUE(named);
  EXPECT_EQ(session->statistics().reconnects, 0u);
  (void)session->stopMeasurement();
  session->setListener(nullptr);
}
