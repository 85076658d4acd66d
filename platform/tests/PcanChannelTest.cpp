/*
 * These tests drive a PcanChannel through a table of function pointers that leads to an in-memory
 * driver instead of the PCAN-Basic library. A test queues messages with push, which makes an
 * eventfd readable; the channel then drains the queue through the read functions and hands frames
 * and bus events to RecordingSink. Deliveries arrive while the test thread waits, so both the fake
 * and the sink pair a mutex with a condition variable, and tests wait for a state instead of
 * sleeping. The table's functions reach the running test's fake through one global pointer, which
 * the fixture sets and clears. Most tests close the channel before they compare counters, so that
 * reception has ended by then.
 */
#include "platform/PcanChannel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PcanBitTiming.h"

namespace q7::hal {
namespace {

using namespace pcan;
using namespace std::chrono_literals;

// A PCAN-Basic stand-in whose queue, statuses and write results the test
// sets. Its receive descriptor is readable while messages are queued.
struct FakePcan {
  // One answer of a read call. A classic read copies the classic pair and an FD read the fd pair,
  // and the status is returned with either. A status other than PCAN_ERROR_OK can therefore
  // accompany a real message, as a queue overrun does.
  struct Queued {
    TPCANStatus status = PCAN_ERROR_OK;
    TPCANMsg classic{};
    TPCANTimestamp classicTime{};
    TPCANMsgFD fd{};
    TPCANTimestampFD fdTime = 0;
  };

  // The counter starts at 0, so the descriptor is not readable until the first push. Non-blocking
  // mode matters because pop reads it while holding the mutex: a blocking read of a zero counter
  // would hang there and lock out push.
  FakePcan() : eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  // The channels are locals of the test bodies, so they are destroyed before the fixture's fake
  // closes the descriptor they were given.
  ~FakePcan() { ::close(eventFd); }

  // Queues all entries under one lock, so a reader sees either none of them or the whole burst.
  // The batch sizes expected by the tests depend on this.
  void push(std::vector<Queued> entries) {
    std::lock_guard lock(mutex);
    for (auto& entry : entries) queue.push_back(entry);
    // An eventfd takes 8-byte values and adds them to its counter. Several pushes before a drain
    // merge into one readable state, which is enough because the reader empties the whole queue.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
  }

  // Waits until the channel has read the status at least n more times.
  void waitForStatusPolls(int n) {
    // The wait releases this mutex, which lets fakeGetStatus take it and count.
    std::unique_lock lock(mutex);
    // The target is relative to the present count: with 7 polls done and n = 3 it is 10. Polls
    // made before the call do not count.
    const int target = statusPolls + n;
    // A failed ASSERT leaves only this helper. The calling test records the failure but carries on
    // with its next statement.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return statusPolls >= target; }));
  }

  // Each fake driver function takes this lock, since calls can come from the test thread and from
  // the channel's receiving side. It is not recursive, so a test must release it before it calls
  // push or waitForStatusPolls.
  std::mutex mutex;
  std::condition_variable changed;
  int eventFd;
  std::deque<Queued> queue;
  TPCANStatus busStatus = PCAN_ERROR_OK;
  int statusPolls = 0;
  TPCANStatus initStatus = PCAN_ERROR_OK;
  TPCANStatus receiveEventStatus = PCAN_ERROR_OK;
  int fullWrites = 0; // this many writes answer PCAN_ERROR_QXMTFULL first
  TPCANStatus writeStatus = PCAN_ERROR_OK;
  // Counts refused attempts too, while the two logs below hold only accepted messages. The
  // difference shows how often a send was retried.
  int writeCalls = 0;
  std::vector<TPCANMsg> written;
  std::vector<TPCANMsgFD> writtenFd;
  std::string fdText;
  // -1 means that no classic initialisation took place; a 16-bit register pair can never have this
  // value.
  int btr0btr1 = -1;
  std::vector<TPCANParameter> setValues;
  int uninitializeCalls = 0;
};

// The driver functions have no user-data argument, so a global is their only way to the test's
// state. It is valid only while a fixture exists.
FakePcan* fake = nullptr;

// The register value is recorded even when initStatus makes the call fail.
TPCANStatus fakeInitialize(TPCANHandle, TPCANBaudrate btr, TPCANType, std::uint32_t, std::uint16_t) {
  std::lock_guard lock(fake->mutex);
  fake->btr0btr1 = btr;
  return fake->initStatus;
}
TPCANStatus fakeInitializeFd(TPCANHandle, TPCANBitrateFD text) {
  std::lock_guard lock(fake->mutex);
  fake->fdText = text;
  return fake->initStatus;
}
TPCANStatus fakeUninitialize(TPCANHandle) {
  std::lock_guard lock(fake->mutex);
  ++fake->uninitializeCalls;
  return PCAN_ERROR_OK;
}
// Counts the poll before it answers, and wakes waitForStatusPolls. The status is read under the
// same lock, so a test that changes busStatus under the lock knows that all later polls see the
// new value.
TPCANStatus fakeGetStatus(TPCANHandle) {
  std::lock_guard lock(fake->mutex);
  ++fake->statusPolls;
  fake->changed.notify_all();
  return fake->busStatus;
}
// Shared by both read functions. The event is cleared only once the queue is found empty, and
// under the same lock as push. Clearing it outside the lock could wipe out the signal of a push
// made in between, and its messages would stay unread.
template <class Fill>
TPCANStatus pop(Fill fill) {
  std::lock_guard lock(fake->mutex);
  if (fake->queue.empty()) {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(fake->eventFd, &value, sizeof value);
    return PCAN_ERROR_QRCVEMPTY;
  }
  auto entry = fake->queue.front();
  fake->queue.pop_front();
  // The message is copied whatever the status is, so an entry with a bare overrun hands over a
  // zeroed message.
  fill(entry);
  return entry.status;
}
TPCANStatus fakeRead(TPCANHandle, TPCANMsg* message, TPCANTimestamp* time) {
  return pop([&](const FakePcan::Queued& entry) {
    *message = entry.classic;
    *time = entry.classicTime;
  });
}
TPCANStatus fakeReadFd(TPCANHandle, TPCANMsgFD* message, TPCANTimestampFD* time) {
  return pop([&](const FakePcan::Queued& entry) {
    *message = entry.fd;
    *time = entry.fdTime;
  });
}
// Shared by both write functions. With fullWrites = 3 the first three calls are refused and the
// fourth goes through; from 1000 upwards the count is not reduced, so the queue stays full for
// good.
template <class Message>
TPCANStatus write(const Message& message, std::vector<Message>& log) {
  std::lock_guard lock(fake->mutex);
  ++fake->writeCalls;
  if (fake->fullWrites > 0) {
    if (fake->fullWrites < 1000) --fake->fullWrites;
    return PCAN_ERROR_QXMTFULL;
  }
  if (fake->writeStatus == PCAN_ERROR_OK) log.push_back(message);
  return fake->writeStatus;
}
TPCANStatus fakeWrite(TPCANHandle, TPCANMsg* message) { return write(*message, fake->written); }
TPCANStatus fakeWriteFd(TPCANHandle, TPCANMsgFD* message) { return write(*message, fake->writtenFd); }
// Only the receive event can be queried, and only with an int-sized buffer. The descriptor is
// copied even when receiveEventStatus reports a failure, so the caller has to go by the status.
TPCANStatus fakeGetValue(TPCANHandle, TPCANParameter parameter, void* buffer, std::uint32_t length) {
  std::lock_guard lock(fake->mutex);
  if (parameter != PCAN_RECEIVE_EVENT || length != sizeof(int)) return PCAN_ERROR_ILLPARAMTYPE;
  std::memcpy(buffer, &fake->eventFd, sizeof(int));
  return fake->receiveEventStatus;
}
// Keeps the order of the parameters but drops their values.
TPCANStatus fakeSetValue(TPCANHandle, TPCANParameter parameter, void*, std::uint32_t) {
  std::lock_guard lock(fake->mutex);
  fake->setValues.push_back(parameter);
  return PCAN_ERROR_OK;
}

// The entries are positional and must follow the member order of PcanApi.
const PcanApi kFakeApi{fakeInitialize, fakeInitializeFd, fakeUninitialize, fakeGetStatus, fakeRead,
                       fakeReadFd,     fakeWrite,        fakeWriteFd,      fakeGetValue,  fakeSetValue};

// Records what the channel delivers, in order: "F<id>" per frame, "E<kind>" per event.
class RecordingSink : public IFrameSink {
public:
  void onFrames(std::span<const CanFrame> frames) override {
    std::lock_guard lock(mutex_);
    // One entry per call, so the list shows how the frames were grouped and not just how many
    // came.
    batches_.push_back(frames.size());
    for (const auto& frame : frames) {
      frames_.push_back(frame);
      log_.push_back("F" + std::to_string(frame.id));
    }
    changed_.notify_all();
  }
  void onBusEvent(const BusEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    log_.push_back("E" + std::to_string(static_cast<int>(event.kind)));
    changed_.notify_all();
  }
  // The predicate runs with the lock held, so it may read the vectors but must not call anything
  // that locks this sink again. As in waitForStatusPolls, a timeout ends only the helper.
  template <class Predicate>
  void waitFor(Predicate done) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return done(*this); }));
  }
  // Tests read these vectors directly, without the lock, after a wait has succeeded or the channel
  // is closed.
  std::vector<std::size_t> batches_;
  std::vector<CanFrame> frames_;
  std::vector<BusEvent> events_;
  std::vector<std::string> log_;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class PcanChannelTest : public ::testing::Test {
protected:
  // Members are constructed before this body runs, so the pointer refers to a finished object.
  PcanChannelTest() { fake = &pcan_; }
  ~PcanChannelTest() override { fake = nullptr; }

  // Builds a channel at 500 kbit/s, with a 2 Mbit/s data phase if fd is set. It is returned closed
  // with the sink already attached, so a test can open it without losing early frames.
  std::unique_ptr<PcanChannel> makeChannel(bool fd = false, std::uint64_t maxBatch = 64,
                                           std::uint64_t sendTimeoutMs = 20) {
    CanChannelConfig config;
    config.interfaceName = "PCAN_USBBUS1";
    config.fd = fd;
    config.nominal = CanBitTiming{500000, 0};
    if (fd) config.data = CanBitTiming{2000000, 0};
    config.maxBatch = maxBatch;
    config.sendTimeoutMs = sendTimeoutMs;
    auto channel = std::make_unique<PcanChannel>(config, 0x51, &kFakeApi);
    channel->setFrameSink(&sink_);
    return channel;
  }

  // A one-byte frame whose data is the low byte of its id, so 0x7E0 carries 0xE0. Tests change the
  // fields they care about afterwards.
  static FakePcan::Queued classic(std::uint32_t id, TPCANStatus status = PCAN_ERROR_OK) {
    FakePcan::Queued entry;
    entry.status = status;
    entry.classic.ID = id;
    entry.classic.LEN = 1;
    entry.classic.DATA[0] = static_cast<std::uint8_t>(id);
    return entry;
  }

  FakePcan pcan_;
  RecordingSink sink_;
};

// The counters are unsigned, so their sum stands in for checking each one. Closing a channel that
// was never opened must not reach the driver.
TEST_F(PcanChannelTest, NewChannelIsClosedWithZeroCounters) {
  auto channel = makeChannel();
  EXPECT_FALSE(channel->isOpen());
  EXPECT_EQ(channel->busState(), BusState::none);
  const auto stats = channel->statistics();
  EXPECT_EQ(stats.rxFrames + stats.txFrames + stats.rxOverruns + stats.errorFrames + stats.busOffEvents +
                stats.txErrors,
            0u);
  channel->close(); // nothing to do, twice
  channel->close();
  EXPECT_EQ(pcan_.uninitializeCalls, 0);
}

TEST_F(PcanChannelTest, DeliversQueuedFramesInBatches) {
  struct Case {
    std::uint64_t maxBatch;
    int frames;
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {{64, 130, {64, 64, 2}}, {1, 3, {1, 1, 1}}};
  for (const auto& c : cases) {
    // Both cases share the fixture's sink, so the first case's results have to go before the
    // second counts its own.
    sink_.batches_.clear();
    sink_.frames_.clear();
    auto channel = makeChannel(false, c.maxBatch);
    ASSERT_TRUE(channel->open());
    std::vector<FakePcan::Queued> entries;
    // All frames are queued in one push. Pushed singly, 130 frames could arrive in many small
    // batches instead of 64, 64 and 2.
    for (int i = 0; i < c.frames; ++i) entries.push_back(classic(static_cast<std::uint32_t>(i)));
    pcan_.push(entries);
    sink_.waitFor([&](const RecordingSink& s) { return s.frames_.size() == static_cast<std::size_t>(c.frames); });
    channel->close();
    EXPECT_EQ(sink_.batches_, c.batches);
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(sink_.frames_[static_cast<std::size_t>(i)].id, static_cast<std::uint32_t>(i));
    EXPECT_EQ(channel->statistics().rxFrames, static_cast<std::uint64_t>(c.frames));
  }
}

// Frame 1 is already collected when the read of frame 2 reports an overrun, so it is delivered
// first, then the event, then frame 2. The bare overrun adds the last event but no frame, giving
// F1, E1, F2, E1.
TEST_F(PcanChannelTest, OverrunIsReportedBeforeItsFrame) {
  auto channel = makeChannel();
  ASSERT_TRUE(channel->open());
  FakePcan::Queued alone; // an overrun without a message ends the pass
  alone.status = PCAN_ERROR_OVERRUN;
  pcan_.push({classic(1), classic(2, PCAN_ERROR_QOVERRUN), alone});
  sink_.waitFor([](const RecordingSink& s) { return s.log_.size() == 4; });
  EXPECT_EQ(sink_.log_, (std::vector<std::string>{"F1", "E1", "F2", "E1"}));
  EXPECT_EQ(sink_.events_[0].code, 1u);
  // Reception must go on after a bare overrun, so a further frame is sent through. The totals are
  // then three frames and two overruns.
  pcan_.push({classic(3)});
  sink_.waitFor([](const RecordingSink& s) { return s.frames_.size() == 3; });
  channel->close();
  EXPECT_EQ(channel->statistics().rxOverruns, 2u);
  EXPECT_EQ(channel->statistics().rxFrames, 3u);
}

TEST_F(PcanChannelTest, ConvertsMessages) {
  {
    auto channel = makeChannel();
    ASSERT_TRUE(channel->open());
    FakePcan::Queued entry = classic(0x18DAF110);
    entry.classic.MSGTYPE = PCAN_MESSAGE_EXTENDED;
    entry.classic.LEN = 12; // more than a classic frame holds: cut to 8
    for (int i = 0; i < 8; ++i) entry.classic.DATA[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The fields are milliseconds, their 32-bit overflow count and microseconds. This gives (1 +
    // 2^32) ms + 5 us, or 4294967297005000 ns.
    entry.classicTime = TPCANTimestamp{1, 1, 5};
    // Placed between two real frames: once the remote frame has arrived, this one has been read
    // and dropped.
    FakePcan::Queued status = classic(0x7FF);
    status.classic.MSGTYPE = PCAN_MESSAGE_STATUS;
    FakePcan::Queued remote = classic(0x7E0);
    remote.classic.MSGTYPE = PCAN_MESSAGE_RTR;
    // A remote frame carries no data; its length is the number of bytes asked for, hence R8 in the
    // formatted text.
    remote.classic.LEN = 8;
    pcan_.push({entry, status, remote});
    sink_.waitFor([](const RecordingSink& s) { return s.frames_.size() == 2; });
    channel->close();
    EXPECT_EQ(channel->statistics().rxFrames, 2u); // the status message is not counted
    const CanFrame& frame = sink_.frames_[0];
    EXPECT_EQ(frame.flags, CanFlags::extended);
    EXPECT_EQ(frame.length, 8);
    EXPECT_EQ(frame.data[7], 0xA7);
    EXPECT_EQ(frame.deviceTimeNs, (1 + (std::uint64_t{1} << 32)) * 1000000 + 5000);
    EXPECT_NE(frame.hostTimeNs, 0u);
    EXPECT_EQ(formatFrame(sink_.frames_[1]), "7E0#R8");
  }
  sink_.frames_.clear();
  {
    auto channel = makeChannel(true);
    ASSERT_TRUE(channel->open());
    FakePcan::Queued fd;
    fd.fd.ID = 0x123;
    fd.fd.MSGTYPE = PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI;
    // CAN FD length codes above 8 are not byte counts: code 9 stands for 12 bytes, which makes
    // DATA[11] the last valid byte.
    fd.fd.DLC = 9;
    fd.fd.DATA[11] = 0x5A;
    // FD timestamps are a single count of microseconds, so 1234 becomes 1234000 ns.
    fd.fdTime = 1234;
    FakePcan::Queued plain;
    plain.fd.ID = 0x124;
    plain.fd.DLC = 2;
    pcan_.push({fd, plain});
    sink_.waitFor([](const RecordingSink& s) { return s.frames_.size() == 2; });
    channel->close();
    EXPECT_EQ(sink_.frames_[0].length, 12);
    EXPECT_EQ(sink_.frames_[0].flags, CanFlags::fd | CanFlags::brs | CanFlags::esi);
    EXPECT_EQ(sink_.frames_[0].data[11], 0x5A);
    EXPECT_EQ(sink_.frames_[0].deviceTimeNs, 1234000u);
    EXPECT_EQ(sink_.frames_[1].flags, 0); // a classic frame on an FD channel
  }
}

// A device error is reported once, however many polls see it, and it does not change the
// controller state. Only the later bus-off status produces a state event.
TEST_F(PcanChannelTest, UnpluggedAdapterGivesOneDeviceError) {
  auto channel = makeChannel();
  ASSERT_TRUE(channel->open());
  EXPECT_EQ(channel->busState(), BusState::errorActive);
  {
    // The inner scope frees the mutex before the wait below locks it again.
    std::lock_guard lock(pcan_.mutex);
    pcan_.busStatus = PCAN_ERROR_ILLHW;
  }
  // Several polls must see the missing adapter. A channel that reported each of them would push
  // the event count above the two expected at the end.
  pcan_.waitForStatusPolls(3);
  sink_.waitFor([](const RecordingSink& s) { return !s.events_.empty(); });
  {
    std::lock_guard lock(pcan_.mutex);
    pcan_.busStatus = PCAN_ERROR_BUSOFF; // back, and bus off
  }
  sink_.waitFor([](const RecordingSink& s) { return s.events_.size() == 2; });
  channel->close();
  ASSERT_EQ(sink_.events_.size(), 2u);
  EXPECT_EQ(sink_.events_[0].kind, BusEventKind::deviceError);
  EXPECT_EQ(sink_.events_[0].code, PCAN_ERROR_ILLHW);
  EXPECT_EQ(sink_.events_[0].state, BusState::errorActive);
  EXPECT_EQ(sink_.events_[1].kind, BusEventKind::stateChanged);
  EXPECT_EQ(sink_.events_[1].state, BusState::busOff);
  EXPECT_EQ(channel->busState(), BusState::busOff);
  EXPECT_EQ(channel->statistics().busOffEvents, 1u);
}

// When several bits are set the worst state wins: passive with heavy is errorPassive, and bus off
// with passive is busOff. Light and heavy both count as warning.
TEST_F(PcanChannelTest, ControllerStateOfStatus) {
  EXPECT_EQ(PcanChannel::stateOfStatus(0), BusState::errorActive);
  EXPECT_EQ(PcanChannel::stateOfStatus(PCAN_ERROR_BUSLIGHT), BusState::warning);
  EXPECT_EQ(PcanChannel::stateOfStatus(PCAN_ERROR_BUSHEAVY), BusState::warning);
  EXPECT_EQ(PcanChannel::stateOfStatus(PCAN_ERROR_BUSPASSIVE | PCAN_ERROR_BUSHEAVY), BusState::errorPassive);
  EXPECT_EQ(PcanChannel::stateOfStatus(PCAN_ERROR_BUSOFF | PCAN_ERROR_BUSPASSIVE), BusState::busOff);
}

TEST_F(PcanChannelTest, SendRetriesWhileTheQueueIsFull) {
  // A timeout of 0 ms, so the full queue below is reported after a single attempt.
  auto channel = makeChannel(false, 64, 0);
  CanFrame frame;
  frame.id = 0x7F0;
  frame.length = 2;
  frame.data[0] = 0xFF;
  auto closed = channel->send(frame);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::notOpen);
  EXPECT_EQ(closed.error().message, "PCAN_USBBUS1 is not open");

  ASSERT_TRUE(channel->open());
  pcan_.fullWrites = 1000; // full for good
  auto full = channel->send(frame);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::wouldBlock);
  EXPECT_EQ(full.error().message, "PCAN_USBBUS1: transmit queue full");
  // A full queue is the channel's own verdict after the timeout, so no driver status is passed on.
  EXPECT_EQ(full.error().nativeCode, -1);
  EXPECT_EQ(pcan_.writeCalls, 1); // a 0 ms timeout allows one attempt
  channel->close();

  // The first channel is closed by now, as both use the same fake. With 5 s to spare, this one
  // outlasts three refusals and succeeds on the fourth call.
  auto patient = makeChannel(false, 64, 5000);
  ASSERT_TRUE(patient->open());
  pcan_.fullWrites = 3;
  pcan_.writeCalls = 0;
  ASSERT_TRUE(patient->send(frame));
  EXPECT_EQ(pcan_.writeCalls, 4);
  ASSERT_EQ(pcan_.written.size(), 1u);
  EXPECT_EQ(pcan_.written[0].ID, 0x7F0u);
  EXPECT_EQ(pcan_.written[0].LEN, 2);
  EXPECT_EQ(pcan_.written[0].MSGTYPE, PCAN_MESSAGE_STANDARD);

  pcan_.writeStatus = PCAN_ERROR_BUSOFF;
  auto busOff = patient->send(frame);
  ASSERT_FALSE(busOff);
  EXPECT_EQ(busOff.error().message, "PCAN_USBBUS1: send: bus off");
  EXPECT_EQ(busOff.error().nativeCode, static_cast<std::int32_t>(PCAN_ERROR_BUSOFF));
  patient->close();
  // Only the full queue counts here. The send on the closed channel was refused earlier and leaves
  // the counter alone.
  EXPECT_EQ(channel->statistics().txErrors, 1u);
  EXPECT_EQ(patient->statistics().txFrames, 1u);
  EXPECT_EQ(patient->statistics().txErrors, 1u);
}

TEST_F(PcanChannelTest, SendChecksFramesAndBuildsFdMessages) {
  auto classicChannel = makeChannel();
  ASSERT_TRUE(classicChannel->open());
  CanFrame fd;
  fd.id = 0x18DAF110;
  fd.flags = CanFlags::extended | CanFlags::fd | CanFlags::brs | CanFlags::esi;
  fd.length = 12;
  fd.data[11] = 0x77;
  auto refused = classicChannel->send(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "CAN FD frame on a classic CAN channel");
  classicChannel->close();

  auto fdChannel = makeChannel(true);
  ASSERT_TRUE(fdChannel->open());
  ASSERT_TRUE(fdChannel->send(fd));
  ASSERT_EQ(pcan_.writtenFd.size(), 1u);
  EXPECT_EQ(pcan_.writtenFd[0].DLC, 9);
  // ESI is missing although the frame carries it: the flag is not passed on when sending. The 12
  // bytes become length code 9.
  EXPECT_EQ(pcan_.writtenFd[0].MSGTYPE, PCAN_MESSAGE_EXTENDED | PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS);
  EXPECT_EQ(pcan_.writtenFd[0].DATA[11], 0x77);
  // CAN FD lengths jump from 8 to 12, so 9 bytes have no length code and the frame is refused
  // rather than padded.
  fd.length = 9;
  auto invalid = fdChannel->send(fd);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid CAN FD payload length");
  fdChannel->close();
}

// Each case stops open at a later step: bit rate, driver initialisation, then receive event. The
// channel must be left closed every time.
TEST_F(PcanChannelTest, OpenFailures) {
  struct Case {
    const char* name;
    std::optional<CanBitTiming> nominal;
    bool fd;
    TPCANStatus initStatus;
    TPCANStatus receiveEventStatus;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"no bit rate", std::nullopt, false, 0, 0, ErrorCode::invalidArgument,
       "PCAN_USBBUS1: PCAN needs a bit rate (in the ECU or bus settings, or BAUDRATE in the A2L)"},
      {"odd classic rate", CanBitTiming{300000, 0}, false, 0, 0, ErrorCode::invalidArgument,
       "PCAN_USBBUS1: bit rate 300000 is not a PCAN standard rate (1M, 800k, 500k, 250k, 125k, 100k, 50k, 20k, "
       "10k, 5k)"},
      {"odd FD rate", CanBitTiming{300000, 0}, true, 0, 0, ErrorCode::invalidArgument,
       "PCAN_USBBUS1: the CAN FD bit rates 300000/300000 cannot be made from the 80 MHz clock"},
      {"channel in use", CanBitTiming{500000, 0}, false, PCAN_ERROR_NETINUSE, 0, ErrorCode::alreadyOpen,
       "cannot open PCAN_USBBUS1: the channel is in use by another application (e.g. PCAN-View)"},
      {"no receive event", CanBitTiming{500000, 0}, false, 0, PCAN_ERROR_RESOURCE, ErrorCode::ioError,
       "PCAN_USBBUS1: receive event: a resource (FIFO, client, timeout) cannot be created"},
  };
  for (const auto& c : cases) {
    pcan_.initStatus = c.initStatus;
    pcan_.receiveEventStatus = c.receiveEventStatus;
    pcan_.uninitializeCalls = 0;
    CanChannelConfig config;
    config.interfaceName = "PCAN_USBBUS1";
    config.nominal = c.nominal;
    config.fd = c.fd;
    PcanChannel channel(config, 0x51, &kFakeApi);
    auto opened = channel.open();
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().code, c.code) << c.name;
    EXPECT_EQ(opened.error().message, c.message) << c.name;
    EXPECT_FALSE(channel.isOpen()) << c.name;
    // Only the last case got past initialisation, so only there does the driver have to be
    // released again.
    EXPECT_EQ(pcan_.uninitializeCalls, c.receiveEventStatus ? 1 : 0) << c.name;
  }
}

TEST_F(PcanChannelTest, OpenInitialisesTheLibrary) {
  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS1";
  config.fd = true;
  config.nominal = CanBitTiming{500000, 875};
  config.listenOnly = true;
  PcanChannel channel(config, 0x51, &kFakeApi);
  ASSERT_TRUE(channel.open());
  // The refused second open must leave the running session alone; the single uninitialise call
  // below belongs to close.
  auto again = channel.open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(again.error().message, "PCAN_USBBUS1 is already open");
  channel.close();
  // Without data timing both phases run at the nominal rate and sample point.
  EXPECT_EQ(pcan_.fdText, *pcanFdBitrateString(500000, 875, 500000, 875));
  // Order matters in this comparison: listen-only is set before the automatic bus-off reset.
  EXPECT_EQ(pcan_.setValues, (std::vector<TPCANParameter>{PCAN_LISTEN_ONLY, PCAN_BUSOFF_AUTORESET}));
  EXPECT_EQ(pcan_.uninitializeCalls, 1);

  // Open again after close: the counters go on.
  config.fd = false;
  config.listenOnly = false;
  PcanChannel classicChannel(config, 0x51, &kFakeApi);
  classicChannel.setFrameSink(&sink_);
  // The sink keeps the frames of both rounds, so the expected size equals the round number.
  for (std::uint32_t round = 1; round <= 2; ++round) {
    ASSERT_TRUE(classicChannel.open());
    pcan_.push({classic(round)});
    sink_.waitFor([&](const RecordingSink& s) { return s.frames_.size() == round; });
    classicChannel.close();
  }
  EXPECT_EQ(pcan_.btr0btr1, 0x001C);
  EXPECT_EQ(classicChannel.statistics().rxFrames, 2u);
  // One release from the FD channel and one from each of the two rounds.
  EXPECT_EQ(pcan_.uninitializeCalls, 3);
}

} // namespace
} // namespace q7::hal
