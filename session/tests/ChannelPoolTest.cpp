// The channel pool and the shared channel over a fake device channel.

#include <gtest/gtest.h>

#include <atomic>

#include "session/ChannelPool.h"
#include "tests/support/FakeCanChannel.h"
#include "tests/support/LogCapture.h"

using namespace q7;
using namespace q7::session;

namespace {

using q7::test::FakeCanChannel;
using q7::test::FakeCanDevice;
using q7::test::fakeCanFactory;

// Exercises how CAN channels are shared between users of the same interface name, mostly over a
// fake device whose counters record what was made, opened, closed and destroyed. Each test builds
// requests with canConfig, acquires from a pool and compares the returned shared pointers and the
// counters. The pool does not keep a channel alive, its holders do, so a test must hold the result
// of acquire for as long as the channel has to stay shared. The last two tests turn to the shared
// channel itself: opening once for several holders, and claims on CAN identifiers by owner.
hal::CanChannelConfig canConfig(std::optional<std::uint32_t> bitrate, std::optional<std::uint32_t> dataBitrate = {},
                                bool fd = false, const std::string& name = "PCAN_USBBUS1") {
  hal::CanChannelConfig config;
  config.interfaceName = name;
  config.fd = fd;
  // An absent bit rate leaves the timing unset instead of 0, so a request can make no demand at
  // all, as canConfig({}) does.
  if (bitrate) config.nominal = hal::CanBitTiming{*bitrate, 0};
  if (dataBitrate) config.data = hal::CanBitTiming{*dataBitrate, 0};
  return config;
}

} // namespace

TEST(ChannelPool, SameInterfaceSharesOneChannelAndBroker) {
  FakeCanDevice counters;
  ChannelPool pool(fakeCanFactory(counters));
  auto a = pool.acquire(canConfig(500000));
  // The first result is still held here. Were it dropped before this call, the pool would make a
  // second channel and the count below would be 2.
  auto b = pool.acquire(canConfig(500000));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(counters.made, 1);
  // The broker is the channel's frame sink before the channel opens.
  auto& fake = static_cast<FakeCanChannel&>(a.value()->channel());
  EXPECT_NE(fake.sink(), nullptr);
  EXPECT_FALSE(a.value()->isOpen());

  // Names are case-sensitive keys.
  auto other = pool.acquire(canConfig(500000, {}, false, "pcan_usbbus1"));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.value(), a.value());
  EXPECT_EQ(counters.made, 2);
  const auto live = pool.channels();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0], a.value()); // "PCAN_..." sorts before "pcan_..."
}

TEST(ChannelPool, RefusesContradictingSettings) {
  FakeCanDevice counters;
  ChannelPool pool(fakeCanFactory(counters));
  // Held to the end of the test: this is the channel whose 500000, 2000000 and FD setting the
  // cases are compared with.
  auto live = pool.acquire(canConfig(500000, 2000000, true));
  ASSERT_TRUE(live.ok());
  struct Case {
    hal::CanChannelConfig request;
    const char* message;
  } cases[] = {
      {canConfig(250000, 2000000, true),
       "PCAN_USBBUS1: bitrate 250000 conflicts with 500000 of another ECU on this channel"},
      {canConfig(500000, 4000000, true),
       "PCAN_USBBUS1: data bitrate 4000000 conflicts with 2000000 of another ECU on this channel"},
      // The FD check comes first: the bit rates are not looked at.
      {canConfig(250000, {}, false), "PCAN_USBBUS1: CAN FD setting differs from another ECU on this channel"},
  };
  for (const auto& c : cases) {
    auto refused = pool.acquire(c.request);
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(refused.error().message, c.message);
    // The conflict comes from comparing settings, not from a device call, so there is no system or
    // driver code to pass on: 0 and -1 stand for none.
    EXPECT_EQ(refused.error().osError, 0);
    EXPECT_EQ(refused.error().nativeCode, -1);
  }
  // A refused request must not have made a channel on the way.
  EXPECT_EQ(counters.made, 1);
  // A request without timings is served silently.
  auto plain = pool.acquire(canConfig({}, {}, true));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), live.value());
}

TEST(ChannelPool, BitrateForChannelWithoutOneIsIgnoredWithWarning) {
  FakeCanDevice counters;
  ChannelPool pool(fakeCanFactory(counters));
  auto live = pool.acquire(canConfig({}));
  ASSERT_TRUE(live.ok());
  // Capturing starts after the first acquire, so a warning found below comes from the second one.
  q7::test::LogCapture log;
  auto again = pool.acquire(canConfig(500000));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), live.value());
  // The first request fixes the configuration. A later bit rate is not added to the live channel,
  // even though that channel has none.
  EXPECT_FALSE(again.value()->config().nominal.has_value());
  EXPECT_TRUE(log.contains("PCAN_USBBUS1: bitrate 500000 ignored, the channel is already in use"));
}

TEST(ChannelPool, DeadChannelIsMadeAgainAndFactoryErrorsPass) {
  FakeCanDevice counters;
  ChannelPool pool(fakeCanFactory(counters));
  {
    // The inner scope ends the only holder before the counters are read.
    auto first = pool.acquire(canConfig(500000));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.value()->open().ok());
  }
  EXPECT_EQ(counters.closes, 1); // the last holder closed it
  EXPECT_EQ(counters.destroyed, 1);
  EXPECT_TRUE(pool.channels().empty());
  // A different bit rate is no conflict now: the old channel is gone.
  auto second = pool.acquire(canConfig(250000));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(counters.made, 2);
  EXPECT_EQ(second.value()->config().nominal->bitrate, 250000u);

  // A failed request leaves no entry behind: the channel held by second is still the only one
  // listed.
  auto refused = pool.acquire(canConfig(500000, {}, false, ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no CAN channel given");
  EXPECT_EQ(pool.channels().size(), 1u);
}

TEST(ChannelPool, DefaultFactoryUsesPcanAdapter) {
  // Without an argument the pool uses its built-in factory, so this test must stop short of
  // open(), which would reach for a real adapter.
  ChannelPool pool;
  auto refused = pool.acquire(canConfig(500000, {}, false, ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no CAN channel given");
  // Making a channel only checks the name; nothing is loaded or opened.
  auto made = pool.acquire(canConfig(500000));
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made.value()->channel().name(), "PCAN_USBBUS1");
  EXPECT_FALSE(made.value()->channel().isOpen());
}

TEST(SharedChannel, OpensOnceRetriesAfterFailureAndOutlivesPool) {
  // Declared before kept and so destroyed after it: the fake still counts into this object when
  // the channel closes.
  FakeCanDevice counters;
  std::shared_ptr<SharedChannel> kept;
  {
    ChannelPool pool(fakeCanFactory(counters));
    auto a = pool.acquire(canConfig(500000));
    ASSERT_TRUE(a.ok());
    kept = a.value();
    counters.openError = Error{ErrorCode::ioError, "cannot open PCAN_USBBUS1"};
    // A failed open leaves the channel closed but usable: the same object opens once the error is
    // taken away.
    auto failed = kept->open();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "cannot open PCAN_USBBUS1");
    EXPECT_FALSE(kept->isOpen());
    counters.openError.reset();
    ASSERT_TRUE(kept->open().ok());
    ASSERT_TRUE(pool.acquire(canConfig(500000)).value()->open().ok());
    // Three calls of open() give a count of 1: the failed attempt is not counted, and the last
    // call finds the channel already open and just succeeds.
    EXPECT_EQ(counters.opens, 1);
  }
  // The pool is gone; the channel stays open in its holder.
  EXPECT_TRUE(kept->isOpen());
  EXPECT_TRUE(kept->channel().isOpen());
  EXPECT_EQ(counters.closes, 0);
  // Dropping the last reference closes the channel; no explicit close is needed.
  kept.reset();
  EXPECT_EQ(counters.closes, 1);
}

TEST(SharedChannel, CanIdClaims) {
  FakeCanDevice counters;
  ChannelPool pool(fakeCanFactory(counters));
  auto shared = pool.acquire(canConfig(500000)).value();
  // Claims belong to an owner known by its address. These variables only supply distinct
  // addresses; their values play no part.
  int a = 0, b = 0;
  ASSERT_TRUE(shared->claimCanIds(&a, {0x7E0, 0x7E8}).ok());
  ASSERT_TRUE(shared->claimCanIds(&a, {0x7E0, 0x7E8}).ok()); // again: fine
  EXPECT_TRUE(shared->claimCanIds(&b, {}).ok());

  // The free 0x7F0 stands before the taken 0x7E8 on purpose. Code that stored identifiers while
  // still checking the list would leave 0x7F0 claimed by b after the refusal.
  auto refused = shared->claimCanIds(&b, {0x7F0, 0x7E8});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(refused.error().message, "CAN-ID 0x7E8 is already used by another ECU on PCAN_USBBUS1");
  // Nothing of the refused list was claimed: 0x7F0 is free for a third owner.
  int c = 0;
  EXPECT_TRUE(shared->claimCanIds(&c, {0x7F0}).ok());
  // Needed for the end of the test, where b claims 0x7F0 itself.
  shared->releaseCanIds(&c);

  // Extended 0x7E0 is another identifier than standard 0x7E0.
  EXPECT_TRUE(shared->claimCanIds(&b, {0x800007E0u}).ok());
  auto extended = shared->claimCanIds(&c, {0x800007E0u});
  ASSERT_FALSE(extended.ok());
  // Bit 31 marks an extended identifier and is part of the key, but the message leaves it out:
  // 0x800007E0 is shown as 0x7E0.
  EXPECT_EQ(extended.error().message, "CAN-ID 0x7E0 is already used by another ECU on PCAN_USBBUS1");

  // A release drops everything the owner holds, so 0x7E8 is free for b at once.
  shared->releaseCanIds(&a);
  EXPECT_TRUE(shared->claimCanIds(&b, {0x7E8, 0x7F0}).ok());
  EXPECT_FALSE(shared->claimCanIds(&a, {0x7F0}).ok()); // b's claims stayed
}
