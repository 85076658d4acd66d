/*
 * Checks how the channel broker hands the frames and bus events of one CAN channel to its
 * subscribers. A fake channel plays the driver: deliver and event have run the handlers by the
 * time they return, and frames sent are recorded. The handlers write to logs and counters, from
 * which the tests read who was called, how often and in what order. The later tests are about
 * threads and re-entry: unsubscribing from another thread waits for a running dispatch, while a
 * handler may send or change subscriptions from inside its own call.
 */
#include "xcp/ChannelBroker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeCanChannel.h"

namespace q7::broker {
namespace {

using q7::test::canFrame;
using q7::test::FakeCanChannel;
using namespace std::chrono_literals;

// Appends "<tag>:<id>" for frames and "<tag>:event" for events to a shared log.
class LoggingHandler : public IFrameHandler {
public:
  LoggingHandler(std::string tag, std::vector<std::string>& log) : tag_(std::move(tag)), log_(log) {}
  void onFrame(const hal::CanFrame& frame) override { log_.push_back(tag_ + ":" + std::to_string(frame.id)); }
  void onBusEvent(const hal::BusEvent&) override { log_.push_back(tag_ + ":event"); }

private:
  std::string tag_;
  // Shared by several handlers, so the entries show the order of calls across them. It must
  // outlive the handler, and as it is written without a lock, deliveries must not overlap.
  std::vector<std::string>& log_;
};

// Leaves out onBusEvent, so that a bus event meets the interface's default.
class FramesOnly : public IFrameHandler {
public:
  void onFrame(const hal::CanFrame&) override { ++frames; }
  int frames = 0;
};

TEST(FrameFilter, MatchesIdMaskAndFormat) {
  // The fields are identifier, mask and format. Format 1 admits standard identifiers, 2 extended
  // ones, 0 and 3 both. The identifiers are compared in the bits set in the mask.
  const FrameFilter standard{0x7E1, 0x7FF, 1};
  EXPECT_TRUE(matches(standard, canFrame(0x7E1)));
  EXPECT_FALSE(matches(standard, canFrame(0x7E1, true)));
  EXPECT_FALSE(matches(standard, canFrame(0x7E2)));
  const FrameFilter extended{0x18DAF110, 0x1FFFFFFF, 2};
  EXPECT_TRUE(matches(extended, canFrame(0x18DAF110, true)));
  // 0x110 is what is left of 0x18DAF110 in 11 bits; it must not pass for the extended identifier.
  EXPECT_FALSE(matches(extended, canFrame(0x110)));
  // A mask of 0 compares no bits, so the 0x123 has no effect.
  const FrameFilter all{0x123, 0, 0};
  EXPECT_TRUE(matches(all, canFrame(0x555)));
  EXPECT_TRUE(matches(all, canFrame(0x1ABCDEF0, true)));
  // 0x7AB & 0x700 is 0x700 and matches; 0x6FF & 0x700 is 0x600 and does not.
  const FrameFilter range{0x700, 0x700, 3}; // format 3 admits both
  EXPECT_TRUE(matches(range, canFrame(0x7AB)));
  EXPECT_FALSE(matches(range, canFrame(0x6FF)));
}

TEST(ChannelBroker, DispatchesToEveryMatchingSubscriptionOnce) {
  FakeCanChannel channel;
  std::vector<std::string> log;
  LoggingHandler a("a", log), b("b", log), c("c", log);
  {
    // The inner scope destroys the broker before the channel, to show that it takes itself off as
    // the channel's sink.
    ChannelBroker broker(channel);
    EXPECT_NE(channel.sink(), nullptr);
    EXPECT_EQ(broker.subscribe({{0x100, 0x7FF, 1}, {0x100, 0x700, 0}}, &a), 1); // both filters match 0x100
    EXPECT_EQ(broker.subscribe({{0, 0, 0}}, &b), 2);
    EXPECT_EQ(broker.subscribe({{0x100, 0x7FF, 0}}, &b), 3); // subscribed twice: gets it twice
    EXPECT_EQ(broker.subscribe({}, &c), 4);                  // no filter: nothing
    const hal::CanFrame frames[] = {canFrame(0x100), canFrame(0x200)};
    channel.deliver(frames);
    // Frames go out one after the other, each in the order of subscription. 0x100 (256) reaches a
    // once and b through both of its subscriptions; 0x200 (512) matches just the filter without a
    // mask.
    EXPECT_EQ(log, (std::vector<std::string>{"a:256", "b:256", "b:256", "b:512"}));
    EXPECT_EQ(broker.untakenFrames(), 0u);

    broker.unsubscribe(2);
    broker.unsubscribe(2);  // twice: nothing
    broker.unsubscribe(99); // never given: nothing
    log.clear();
    channel.deliver(frames);
    EXPECT_EQ(log, (std::vector<std::string>{"a:256", "b:256"}));
    // With subscription 2 gone nobody takes 0x200, while 1 and 3 still take 0x100.
    EXPECT_EQ(broker.untakenFrames(), 1u);
    broker.unsubscribe(1);
    broker.unsubscribe(3);
    channel.deliver(frames);
    // The count adds up: one from before and both frames of this batch.
    EXPECT_EQ(broker.untakenFrames(), 3u);
    EXPECT_EQ(broker.subscribe({}, &c), 5); // ids are never reused
  }
  EXPECT_EQ(channel.sink(), nullptr);
}

// An untaken frame that reads like a CONNECT answer is kept by its
// identifier, for the hint that a slave answers where nobody listens.
TEST(ChannelBroker, KeepsTheIdentifierOfAnUntakenAnswer) {
  FakeCanChannel channel;
  std::vector<std::string> log;
  LoggingHandler a("a", log);
  ChannelBroker broker(channel);
  broker.subscribe({{0x7F1, 0x7FF, 0}}, &a);
  const auto answer = [](std::uint32_t id, bool extended, std::uint8_t length) {
    hal::CanFrame frame = canFrame(id, extended, length);
    frame.data[0] = 0xFF;
    return frame;
  };
  const hal::CanFrame notAnswers[] = {answer(0x7F1, false, 8), answer(0x7F2, false, 7), canFrame(0x7F3, false, 8)};
  channel.deliver(notAnswers);
  EXPECT_FALSE(broker.lastUntakenAnswerId()) << "taken, too short, no PID 0xFF";
  const hal::CanFrame answers[] = {answer(0x7F2, false, 8), answer(0x7F4, true, 8)};
  channel.deliver(answers);
  // Both frames were untaken, 8 bytes long and began with 0xFF. The later one replaces the
  // earlier, and its extended format is kept with the number.
  EXPECT_EQ(broker.lastUntakenAnswerId(), (hal::CanId{0x7F4, true}));
}

TEST(ChannelBroker, BusEventsSkipHandlersWithoutThem) {
  FakeCanChannel channel;
  ChannelBroker broker(channel);
  std::vector<std::string> log;
  LoggingHandler a("a", log), b("b", log);
  FramesOnly quiet;
  // Without filters these handlers get no frames, but bus events still reach them. The quiet one
  // stands in the middle, so b shows that the dispatch goes on after it.
  broker.subscribe({}, &a);
  broker.subscribe({}, &quiet);
  broker.subscribe({}, &b);
  channel.event(hal::BusEvent{hal::BusEventKind::stateChanged, 1, hal::BusState::warning, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"a:event", "b:event"}));
}

TEST(ChannelBroker, ThrowingHandlerIsContained) {
  class Throwing : public IFrameHandler {
  public:
    void onFrame(const hal::CanFrame&) override { throw std::runtime_error("broken handler"); }
    // An int is not derived from std::exception, so catching that type alone would let it out of
    // the dispatch.
    void onBusEvent(const hal::BusEvent&) override { throw 42; }
  } throwing;
  FakeCanChannel channel;
  ChannelBroker broker(channel);
  std::vector<std::string> log;
  LoggingHandler after("after", log);
  // Subscribed first, so each exception is thrown before the second handler has its turn.
  broker.subscribe({{0, 0, 0}}, &throwing);
  broker.subscribe({{0, 0, 0}}, &after);
  const hal::CanFrame frames[] = {canFrame(1), canFrame(2)};
  channel.deliver(frames);
  channel.event(hal::BusEvent{});
  EXPECT_EQ(log, (std::vector<std::string>{"after:1", "after:2", "after:event"}));
}

TEST(ChannelBroker, HandlerMaySendAndSendPassesTheResultOn) {
  FakeCanChannel channel;
  ChannelBroker broker(channel);
  // Answers on the dispatching thread, while the dispatch still runs. If send waited for the
  // dispatch to end, neither would ever finish.
  class Echo : public IFrameHandler {
  public:
    explicit Echo(ChannelBroker& broker) : broker_(broker) {}
    void onFrame(const hal::CanFrame& frame) override {
      hal::CanFrame answer = frame;
      answer.id += 1;
      ok = broker_.send(answer).ok();
    }
    bool ok = false;

  private:
    ChannelBroker& broker_;
  } echo(broker);
  broker.subscribe({{0x7F0, 0x7FF, 1}}, &echo);
  channel.deliver(canFrame(0x7F0));
  EXPECT_TRUE(echo.ok);
  ASSERT_EQ(channel.sent().size(), 1u);
  EXPECT_EQ(channel.sent()[0].id, 0x7F1u);

  // An error of the channel has to come back from the broker's send as it is.
  channel.sendError = Error{ErrorCode::wouldBlock, "PCAN_USBBUS1: transmit queue full"};
  auto failed = broker.send(canFrame(0x7F0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "PCAN_USBBUS1: transmit queue full");
}

TEST(ChannelBroker, UnsubscribeWaitsForTheDispatchInProgress) {
  FakeCanChannel channel;
  ChannelBroker broker(channel);
  // entered tells the test that the first call is running, and release lets it end. order numbers
  // the points at which the handler and the unsubscriber finish, so that they can be compared.
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> order{0};
  std::atomic<int> handlerDone{0};
  std::atomic<int> unsubscribed{0};
  std::atomic<int> calls{0};
  class Blocking : public IFrameHandler {
  public:
    std::function<void()> body;
    void onFrame(const hal::CanFrame&) override { body(); }
  } blocking;
  std::shared_future<void> released = release.get_future().share();
  blocking.body = [&] {
    // Just the first call blocks. Frame 2 of the batch passes straight through, as a second
    // set_value on the promise would throw.
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    // Each call overwrites this, so the last one counts: 2 after both frames, which leaves 3 for
    // the unsubscriber.
    handlerDone = ++order;
  };
  const std::int32_t id = broker.subscribe({{0, 0, 0}}, &blocking);
  std::thread receiver([&] {
    const hal::CanFrame frames[] = {canFrame(1), canFrame(2)};
    channel.deliver(frames);
  });
  // Without this wait the unsubscriber could come before the dispatch and would have nothing to
  // wait for.
  entered.get_future().wait();
  std::thread unsubscriber([&] {
    broker.unsubscribe(id);
    unsubscribed = ++order;
  });
  std::this_thread::sleep_for(20ms); // give unsubscribe the chance to return early, which it must not
  EXPECT_EQ(unsubscribed.load(), 0);
  release.set_value();
  receiver.join();
  unsubscriber.join();
  EXPECT_EQ(calls.load(), 2); // the whole batch went out
  EXPECT_LT(handlerDone.load(), unsubscribed.load());
  // Once unsubscribe has returned to another thread no call follows, so the handler may then be
  // destroyed.
  channel.deliver(canFrame(3));
  EXPECT_EQ(calls.load(), 2);
}

// A handler that changes the subscriptions from inside its call must not
// deadlock on the lock its dispatch holds; the change takes effect at once.
TEST(ChannelBroker, HandlersMaySubscribeAndUnsubscribe) {
  FakeCanChannel channel;
  ChannelBroker broker(channel);
  std::vector<std::string> log;
  LoggingHandler late("late", log);
  LoggingHandler other("other", log);
  std::int32_t lateId = 0;
  std::int32_t otherId = 0;
  class Changing : public IFrameHandler {
  public:
    std::function<void(const hal::CanFrame&)> body;
    void onFrame(const hal::CanFrame& frame) override { body(frame); }
  } changing;
  std::int32_t changingId = 0;
  // The ids are captured by reference because subscribe returns them later; body reads them when
  // frame 2 comes.
  changing.body = [&](const hal::CanFrame& frame) {
    log.push_back("changing:" + std::to_string(frame.id));
    if (frame.id == 1) lateId = broker.subscribe({{0, 0, 0}}, &late);
    if (frame.id == 2) {
      broker.unsubscribe(changingId); // itself
      broker.unsubscribe(otherId);    // one after it in the same dispatch
    }
  };
  changingId = broker.subscribe({{0, 0, 0}}, &changing);
  otherId = broker.subscribe({{0, 0, 0}}, &other);

  const hal::CanFrame batch[] = {canFrame(1), canFrame(2), canFrame(3)};
  channel.deliver(batch);
  // The late handler, subscribed during frame 1, sees nothing of the running batch and starts with
  // frame 4. On frame 2 the changing handler removes itself and the other one, which therefore
  // misses frame 2 although its turn was still to come.
  EXPECT_EQ(log, (std::vector<std::string>{"changing:1", "other:1", "changing:2"}));
  EXPECT_EQ(broker.untakenFrames(), 1u); // frame 3: nobody was left
  log.clear();
  channel.deliver(canFrame(4));
  EXPECT_EQ(log, std::vector<std::string>{"late:4"});
  EXPECT_GT(lateId, otherId);

  // From a bus event too; an id subscribed and unsubscribed inside one
  // dispatch never receives anything.
  class EventChanging : public IFrameHandler {
  public:
    std::function<void()> body;
    void onFrame(const hal::CanFrame&) override {}
    void onBusEvent(const hal::BusEvent&) override { body(); }
  } eventChanging;
  eventChanging.body = [&] {
    broker.unsubscribe(lateId);
    broker.unsubscribe(broker.subscribe({{0, 0, 0}}, &other));
  };
  broker.subscribe({}, &eventChanging);
  log.clear();
  channel.event(hal::BusEvent{});
  channel.deliver(canFrame(5));
  // The late handler stands before eventChanging and has the event already when it is
  // unsubscribed. Frame 5 then finds no matching filter, which raises the untaken count from 1 to
  // 2.
  EXPECT_EQ(log, std::vector<std::string>{"late:event"});
  EXPECT_EQ(broker.untakenFrames(), 2u);
}

} // namespace
} // namespace q7::broker
