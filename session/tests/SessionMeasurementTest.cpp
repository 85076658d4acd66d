// DAQ measurement of a session against q7-sim: planning and its refusals,
// the load check, an own recording, a shared writer with a group base,
// statistics.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "session/tests/SimLink.h"
#include "storage/Recording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordSinks.h"

using namespace q7;
using namespace q7::session;
using namespace q7::session::test;
using namespace std::chrono_literals;

namespace {

// Counts the steps of the slave's time stamps between records that are not
// `cycleTicks`, so a test counts cycles by what the slave says rather than by
// the host's clock.
class CycleCheckingSink : public q7::test::CountingRecordSink {
public:
  explicit CycleCheckingSink(std::uint64_t cycleTicks) : cycleTicks_(cycleTicks) {}
  void onRecord(const xcp::DaqRecord& record) override {
    // The first record has no predecessor and is not judged, which is why the base class counts
    // the record after this check and not before. With a cycle of 10, the stamps 100, 110, 130
    // give the steps 10 and 20 and so one irregular step.
    if (total.load() > 0 && record.slaveTicks - lastTicks_ != cycleTicks_) ++irregularSteps;
    lastTicks_ = record.slaveTicks;
    CountingRecordSink::onRecord(record);
  }
  // Atomic like the total, because the test reads it from a thread other than the one that may
  // deliver records.
  std::atomic<std::uint64_t> irregularSteps{0};

private:
  std::uint64_t cycleTicks_;
  std::uint64_t lastTicks_ = 0;
};

// Waits until `done` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is looked at before the clock, so it gets one more chance after the last sleep
  // and a late success still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The order of the members matters: they are destroyed from the last to the first, so the session
// goes before the simulator it talks to, and the folder that the simulator was given goes last.
struct Connected {
  q7::test::TempDir dir;
  std::unique_ptr<SimLink> link;
  std::unique_ptr<Session> session;
};

// Starts a simulator, builds a session from its configuration and connects it. `adjust` can change
// the configuration before the session is created. A step that fails records the reason and
// returns null, so the tests assert the pointer first.
std::unique_ptr<Connected> connect(Link linkKind, const std::function<void(SessionConfig&)>& adjust = {}) {
  auto c = std::make_unique<Connected>();
  c->link = std::make_unique<SimLink>(linkKind, c->dir.path());
  if (!c->link->started()) {
    ADD_FAILURE() << c->link->err();
    return nullptr;
  }
  SessionConfig config = c->link->config();
  if (adjust) adjust(config);
  auto created = createStandaloneSession(config);
  if (!created.ok()) {
    ADD_FAILURE() << created.error().message;
    return nullptr;
  }
  c->session = std::move(created).value();
  if (auto connected = c->session->connect(); !connected.ok()) {
    ADD_FAILURE() << connected.error().message;
    return nullptr;
  }
  return c;
}

MeasurementOptions signals(std::vector<std::string> names) {
  MeasurementOptions options;
  options.signals = std::move(names);
  return options;
}

} // namespace

TEST(SessionMeasurement, OwnRecordingOverUdp) {
  auto c = connect(Link::udp);
  ASSERT_TRUE(c);
  Session& session = *c->session;
  StateRecorder states;
  // The session keeps a plain pointer to the listener, so it has to be taken away again before
  // `states` ends.
  session.setListener(&states);
  CycleCheckingSink sink(10); // the "10ms" event of a slave whose time stamps count 1 ms
  MeasurementOptions options = signals({"sim_ramp", "sim_square"});
  options.recordingDir = c->dir / "rec";
  options.recordSink = &sink;
  // Taken before the start, so the elapsed time can come out too long but not too short, as the
  // upper bound below needs.
  const auto startedAt = std::chrono::steady_clock::now();
  auto started = session.startMeasurement(options);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(session.state(), SessionState::measuring);
  // A change of state that was asked for carries an empty text.
  EXPECT_EQ(states.changes().back(), std::make_pair(SessionState::measuring, std::string()));
  const MeasurementPlan& plan = started.value();
  ASSERT_EQ(plan.daq.lists.size(), 1u);
  ASSERT_EQ(plan.signals.size(), 2u);
  EXPECT_EQ(plan.signals[0].event, 1);
  EXPECT_EQ(plan.load.load, 0.0); // UDP is not estimated

  // The refused second start must leave the running measurement alone; the records counted below
  // come from the first one.
  auto again = session.startMeasurement(options);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(again.error().message, "measurement already running");

  // About a second of records; a loaded machine may take longer.
  EXPECT_TRUE(waitFor([&] { return sink.total.load() >= 100; }));
  // The measurement has to end before the counts are compared, since the sink and the writer would
  // otherwise still be moving.
  ASSERT_TRUE(session.stopMeasurement().ok());
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedAt).count();
  EXPECT_EQ(session.state(), SessionState::connected);
  EXPECT_EQ(states.changes().back(), std::make_pair(SessionState::connected, std::string()));

  const SessionStats stats = session.statistics();
  EXPECT_EQ(stats.writer.recordsDropped, 0u);
  // The sink does not replace the recording: both receive the records, so the writer, the DAQ
  // statistics and the sink must arrive at the same number.
  EXPECT_EQ(stats.writer.recordsWritten, sink.total.load());
  EXPECT_EQ(stats.daq.records, sink.total.load());
  EXPECT_EQ(stats.daq.lostOdts, 0u);
  // One record per cycle, none lost, by the slave's time stamps; and never
  // more than the host's clock allows.
  EXPECT_GE(sink.total.load(), 100u);
  EXPECT_EQ(sink.irregularSteps.load(), 0u);
  // One record in 10 ms: 1000 ms of host time allow 100 records, plus 2 for the edges of the
  // interval. More than that would mean records delivered twice.
  EXPECT_LE(static_cast<double>(sink.total.load()), elapsedMs / 10 + 2);

  auto recording = storage::Recording::open(c->dir / "rec");
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  const storage::RecordingInfo& info = recording.value()->info;
  ASSERT_EQ(info.groups.size(), 1u);
  // The recording's group takes its name and cycle from the event the slave reports, here 10 ms or
  // 10000000 ns.
  const xcp::DaqEvent* event = session.daqInfo()->findEvent(1);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(info.groups[0].name, event->name);
  EXPECT_EQ(info.groups[0].name, "10ms");
  EXPECT_EQ(info.groups[0].cycleNs, 10000000);
  // A session's own recording names no ECU; a shared one does, as the last test shows.
  EXPECT_EQ(info.groups[0].ecu, "");
  ASSERT_EQ(info.groups[0].signals.size(), 2u);
  EXPECT_EQ(info.groups[0].signals[0].name, "sim_ramp");
  EXPECT_EQ(info.groups[0].signals[0].conversion.unit, "%");
  EXPECT_EQ(info.source, "XCP on UDP 127.0.0.1:" + std::to_string(*c->link->config().udp.port) + ", sim.a2l");
  EXPECT_EQ(recording.value()->recordCount(0), sink.total.load());

  // The recording is also read by a separate Python checker and by the inspection program, so a
  // mistake shared by our writer and our reader does not go unnoticed.
  const auto checker = q7::test::runProgram(
      "/usr/bin/python3", {(q7::test::sourceDir() / "tests/support/check_recording.py").string(), (c->dir / "rec").string()});
  EXPECT_EQ(checker.exitCode, 0) << checker.out << checker.err;
  const auto inspector = q7::test::runProgram(q7::test::binDir() / "q7-rec", {(c->dir / "rec").string()});
  EXPECT_EQ(inspector.exitCode, 0) << inspector.out << inspector.err;
  EXPECT_NE(inspector.out.find("sim_ramp"), std::string::npos) << inspector.out;
  // `states` was declared after `c` and is therefore destroyed first, while the session still
  // exists.
  session.setListener(nullptr);
}

// The supervisor of a running measurement reads the DAQ capabilities that a
// connect would replace, so a connect waits for the measurement's end.
TEST(SessionMeasurement, ConnectDuringAMeasurementIsRefused) {
  auto c = connect(Link::udp);
  ASSERT_TRUE(c);
  Session& session = *c->session;
  q7::test::CountingRecordSink sink;
  MeasurementOptions options = signals({"sim_ramp"});
  options.recordSink = &sink;
  ASSERT_TRUE(session.startMeasurement(options).ok());
  // Waits until more than `count` records have arrived and tells whether they did within 20
  // seconds.
  const auto recordsAfter = [&](std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sink.total.load() <= count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return sink.total.load() > count;
  };
  // Makes sure that records are really flowing before the connect is tried.
  ASSERT_TRUE(recordsAfter(0));

  auto refused = session.connect();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(refused.error().message, "cannot connect while a measurement runs: stop it first");
  EXPECT_EQ(session.state(), SessionState::measuring);
  // The refusal has to come before anything is replaced, so the capabilities read at the first
  // connect are still there.
  ASSERT_TRUE(session.daqInfo().has_value());
  // The count is taken when the call is made, after the refusal, so this needs at least one newer
  // record and cannot pass on old ones.
  EXPECT_TRUE(recordsAfter(sink.total.load())); // the measurement goes on

  ASSERT_TRUE(session.stopMeasurement().ok());
  // Connecting is allowed again once the measurement has stopped, even though the session is still
  // connected.
  auto again = session.connect();
  EXPECT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(session.state(), SessionState::connected);
}

TEST(SessionMeasurement, PlanningRefusals) {
  auto c = connect(Link::udp, [](SessionConfig& config) { config.measurement = {"sim_counter_u8@1"}; });
  ASSERT_TRUE(c);
  Session& session = *c->session;

  // The configuration's list, with its event override.
  auto fromConfig = session.planMeasurement({});
  ASSERT_TRUE(fromConfig.ok()) << fromConfig.error().message;
  ASSERT_EQ(fromConfig.value().signals.size(), 1u);
  EXPECT_EQ(fromConfig.value().signals[0].spec.events.at(0), 0); // the A2L names "1ms"
  // The entry's "@1" decides the event that is used, while the signal's description keeps the
  // event 0 of the A2L file.
  EXPECT_EQ(fromConfig.value().signals[0].event, 1);
  EXPECT_EQ(fromConfig.value().daq.lists.at(0).event, 1);

  // A repeated name is not merged: three names give three planned signals. Both entries of
  // sim_ramp point to the same DAQ list, and sim_counter_u32 gets another one because it runs on
  // the 1 ms event instead of the 10 ms one.
  auto repeated = session.planMeasurement(signals({"sim_ramp", "sim_ramp", "sim_counter_u32"}));
  ASSERT_TRUE(repeated.ok());
  ASSERT_EQ(repeated.value().signals.size(), 3u);
  EXPECT_EQ(repeated.value().signals[0].daqList, repeated.value().signals[1].daqList);
  EXPECT_NE(repeated.value().signals[0].daqList, repeated.value().signals[2].daqList);

  // The text after the @ must be a plain number to its last character: letters, nothing at all, a
  // sign, a trailing space and the too large 70000 are refused. The message repeats the entry, so
  // the user can find it in a long list.
  for (const char* entry : {"sim_ramp@x", "sim_ramp@", "sim_ramp@70000", "sim_ramp@-1", "sim_ramp@1 "}) {
    auto refused = session.planMeasurement(signals({entry}));
    ASSERT_FALSE(refused.ok()) << entry;
    EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
    EXPECT_NE(refused.error().message.find(entry), std::string::npos) << refused.error().message;
  }
  auto unknown = session.planMeasurement(signals({"sim_ramp", "nothing"}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("nothing"), std::string::npos);
  // This entry is well formed; it fails later, when the event is looked up in the slave.
  EXPECT_FALSE(session.planMeasurement(signals({"sim_ramp@77"})).ok()); // no such event in the slave

  // With a plan given, the session starts it as it is.
  auto started = session.startMeasurement([&] {
    MeasurementOptions options;
    options.plan = repeated.value();
    return options;
  }());
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started.value().signals.size(), 3u);
  ASSERT_TRUE(session.stopMeasurement().ok());

  // Planning depends on the connection as well, so without one both planning and starting are
  // refused.
  session.disconnect();
  auto disconnected = session.planMeasurement(signals({"sim_ramp"}));
  ASSERT_FALSE(disconnected.ok());
  EXPECT_EQ(disconnected.error().code, ErrorCode::notOpen);
  EXPECT_EQ(disconnected.error().message, "not connected");
  EXPECT_EQ(session.startMeasurement(signals({"sim_ramp"})).error().message, "not connected");
  EXPECT_TRUE(session.stopMeasurement().ok()); // nothing runs: success
}

TEST(SessionMeasurement, NoSignals) {
  auto c = connect(Link::udp);
  ASSERT_TRUE(c);
  // Neither the options nor the simulator's configuration names a signal, which is an error rather
  // than an empty plan.
  auto none = c->session->planMeasurement({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "no signals to measure");
  EXPECT_EQ(none.error().code, ErrorCode::invalidArgument);
}

TEST(SessionMeasurement, CanLoadCheck) {
  // The limit is a fraction, so 10 stands for 1000 % and lets the first plan through whatever its
  // estimate is.
  auto c = connect(Link::can, [](SessionConfig& config) { config.daq.maxBusLoad = 10; });
  ASSERT_TRUE(c);
  Session& session = *c->session;
  const auto names = signals({"sim_counter_u32", "sim_sine", "sim_noise", "sim_counter_u8"});
  auto planned = session.planMeasurement(names);
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  const double load = planned.value().load.load;
  // Large enough that the rounded percentages in the messages below do not come out as 0.
  ASSERT_GT(load, 0.05);

  // The limit itself passes, anything above fails; the others' share counts.
  SessionConfig config = session.config();
  // The limit belongs to the configuration, so each call builds and connects a new session. The
  // reference `session` from above is not valid after the first call; use c->session from there
  // on.
  auto atLimit = [&](double limit, double others) {
    SessionConfig adjusted = c->link->config();
    adjusted.daq.maxBusLoad = limit;
    // The old session is destroyed before the next one is created, so the two do not hold the link
    // at the same time.
    c->session.reset();
    c->session = createStandaloneSession(adjusted).value();
    EXPECT_TRUE(c->session->connect().ok());
    MeasurementOptions options = names;
    options.otherBusLoad = others;
    return c->session->planMeasurement(options);
  };
  // The comparison is exact: the same signals must give the very same estimate in a new session,
  // and a load equal to the limit is accepted.
  EXPECT_TRUE(atLimit(load, 0).ok());
  auto over = atLimit(load / 2, 0);
  ASSERT_FALSE(over.ok());
  char expected[200];
  // Fractions are shown as whole percentages: a load of 0.30 against a limit of 0.15 reads "30 %"
  // and "15 %". Without a share of others the message names no interface.
  std::snprintf(expected, sizeof expected, "estimated bus load %.0f %% exceeds the limit of %.0f %%", load * 100,
                load * 50);
  EXPECT_EQ(over.error().message, expected);
  // The same limit passed a moment ago; the 0.25 of the others tips it over. With a load of 0.30
  // the message gives 55 % in total, 30 % for this ECU and 25 % for the others, against a limit of
  // 30 %.
  auto shared = atLimit(load, 0.25);
  ASSERT_FALSE(shared.ok());
  std::snprintf(expected, sizeof expected,
                "estimated bus load on PCAN_USBBUS1 %.0f %% (this ECU %.0f %%, others %.0f %%) exceeds the limit of "
                "%.0f %%",
                (load + 0.25) * 100, load * 100, 25.0, load * 100);
  EXPECT_EQ(shared.error().message, expected);
}

TEST(SessionMeasurement, SerialLoadCheckAndUdpNever) {
  auto serial = connect(Link::serial, [](SessionConfig& config) { config.serial.baudrate = 9600; });
  ASSERT_TRUE(serial);
  auto refused = serial->session->planMeasurement(signals({"sim_counter_u32", "sim_sine"}));
  ASSERT_FALSE(refused.ok());
  // Searching backwards from position 0 tests for a prefix. The estimated percentage between the
  // two checked parts is left open, while the 80 % is the default limit of 0.8.
  EXPECT_EQ(refused.error().message.rfind("estimated load of the serial line ", 0), 0u) << refused.error().message;
  EXPECT_NE(refused.error().message.find(" at 9600 baud exceeds the limit of 80 % (fewer signals, slower events or a "
                                         "higher baud rate)"),
            std::string::npos)
      << refused.error().message;

  // A limit of 0 would refuse any estimate above zero. UDP passes because its load is not
  // estimated and stays at 0.
  auto udp = connect(Link::udp, [](SessionConfig& config) { config.daq.maxBusLoad = 0; });
  ASSERT_TRUE(udp);
  EXPECT_TRUE(udp->session->planMeasurement(signals({"sim_counter_u32", "sim_sine"})).ok());
}

TEST(SessionMeasurement, GroupBaseWithoutARecordingNumbersTheSinkRecords) {
  auto c = connect(Link::udp);
  ASSERT_TRUE(c);
  q7::test::CountingRecordSink sink;
  MeasurementOptions options = signals({"sim_counter_u32"});
  options.groupBase = 3;
  options.recordSink = &sink;
  ASSERT_TRUE(c->session->startMeasurement(options).ok());
  EXPECT_TRUE(waitFor([&] { return sink.total.load() >= 10; }));
  ASSERT_TRUE(c->session->stopMeasurement().ok());
  EXPECT_GE(sink.total.load(), 10u);
  // The plan has a single list, number 0, which the sink sees as 3 + 0.
  EXPECT_EQ(sink.lastList.load(), 3);
}

TEST(SessionMeasurement, SharedWriterWithGroupBase) {
  auto c = connect(Link::udp);
  ASSERT_TRUE(c);
  Session& session = *c->session;
  auto plan = session.planMeasurement(signals({"sim_counter_u32"}));
  ASSERT_TRUE(plan.ok());
  storage::RecordingInfo info;
  info.source = "test";
  // Five filler groups take the numbers 0 to 4, so the session's own group becomes number 5, the
  // value given as groupBase below.
  info.groups.resize(5);
  for (auto& group : info.groups) group.recordSize = 1;
  for (auto& group : session.recordingGroups(plan.value(), "ecu")) info.groups.push_back(group);
  ASSERT_EQ(info.groups.size(), 6u);
  EXPECT_EQ(info.groups[5].ecu, "ecu");
  EXPECT_EQ(info.groups[5].name, "1ms");
  EXPECT_EQ(info.groups[5].cycleNs, 1000000);
  auto writer = storage::RecordingWriter::create(c->dir / "shared", info, {});
  ASSERT_TRUE(writer.ok()) << writer.error().message;

  q7::test::CountingRecordSink sink;
  MeasurementOptions options;
  options.plan = plan.value();
  // A plain pointer: ownership stays with the test, so the writer has to live until the
  // measurement has stopped.
  options.writer = writer.value().get();
  options.groupBase = 5;
  options.recordSink = &sink;
  options.recordingDir = c->dir / "own"; // the shared writer wins
  ASSERT_TRUE(session.startMeasurement(options).ok());
  EXPECT_TRUE(waitFor([&] { return sink.total.load() >= 50; }));
  ASSERT_TRUE(session.stopMeasurement().ok());
  EXPECT_GE(sink.total.load(), 50u);
  EXPECT_EQ(sink.lastList.load(), 5);
  // Closed after the measurement has stopped, so no record can still be on its way, and before the
  // statistics are read, so they are final.
  ASSERT_TRUE(writer.value()->close().ok()); // its owner closes a shared writer
  EXPECT_EQ(writer.value()->statistics().recordsWritten, sink.total.load());
  EXPECT_EQ(writer.value()->statistics().recordsDropped, 0u);
  // With a shared writer the session does not even create the folder for a recording of its own.
  EXPECT_FALSE(std::filesystem::exists(c->dir / "own"));
}
