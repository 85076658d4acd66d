// The channel pool and the shared channel over a fake device channel.

#include <gtest/gtest.h>

#include <atomic>

#include "session/ChannelPool.h"
#include "session/tests/LogCapture.h"

using namespace q7;
using namespace q7::session;

namespace {

struct DeviceCounters {
  std::atomic<int> made{0};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> failOpen{false};
};

class FakeChannel : public hal::ICanChannel {
public:
  FakeChannel(std::string name, DeviceCounters& counters) : name_(std::move(name)), counters_(counters) {}
  ~FakeChannel() override { ++counters_.destroyed; }
  void setFrameSink(hal::IFrameSink* sink) override { sink_ = sink; }
  Result<void> open() override {
    if (open_) return Error{ErrorCode::alreadyOpen, name_ + " is already open"};
    if (counters_.failOpen) return Error{ErrorCode::ioError, "cannot open " + name_};
    ++counters_.opens;
    open_ = true;
    return {};
  }
  void close() override {
    if (!open_) return;
    ++counters_.closes;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  Result<void> send(const hal::CanFrame&) override { return {}; }
  const std::string& name() const override { return name_; }
  hal::BusState busState() const override { return hal::BusState::errorActive; }
  hal::CanChannelStats statistics() const override { return {}; }
  hal::IFrameSink* sink() const { return sink_; }

private:
  std::string name_;
  DeviceCounters& counters_;
  hal::IFrameSink* sink_ = nullptr;
  bool open_ = false;
};

ChannelFactory fakeFactory(DeviceCounters& counters) {
  return [&counters](const hal::CanChannelConfig& config) -> Result<std::unique_ptr<hal::ICanChannel>> {
    if (config.interfaceName.empty()) return Error{ErrorCode::invalidArgument, "no CAN channel given"};
    ++counters.made;
    return std::unique_ptr<hal::ICanChannel>(std::make_unique<FakeChannel>(config.interfaceName, counters));
  };
}

hal::CanChannelConfig canConfig(std::optional<std::uint32_t> bitrate, std::optional<std::uint32_t> dataBitrate = {},
                                bool fd = false, const std::string& name = "PCAN_USBBUS1") {
  hal::CanChannelConfig config;
  config.interfaceName = name;
  config.fd = fd;
  if (bitrate) config.nominal = hal::CanBitTiming{*bitrate, 0};
  if (dataBitrate) config.data = hal::CanBitTiming{*dataBitrate, 0};
  return config;
}

} // namespace

TEST(ChannelPool, SameInterfaceSharesOneChannelAndBroker) {
  DeviceCounters counters;
  ChannelPool pool(fakeFactory(counters));
  auto a = pool.acquire(canConfig(500000));
  auto b = pool.acquire(canConfig(500000));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(counters.made, 1);
  // The broker is the channel's frame sink before the channel opens.
  auto& fake = static_cast<FakeChannel&>(a.value()->channel());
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
  DeviceCounters counters;
  ChannelPool pool(fakeFactory(counters));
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
    EXPECT_EQ(refused.error().osError, 0);
    EXPECT_EQ(refused.error().nativeCode, -1);
  }
  EXPECT_EQ(counters.made, 1);
  // A request without timings is served silently.
  auto plain = pool.acquire(canConfig({}, {}, true));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), live.value());
}

TEST(ChannelPool, BitrateForChannelWithoutOneIsIgnoredWithWarning) {
  DeviceCounters counters;
  ChannelPool pool(fakeFactory(counters));
  auto live = pool.acquire(canConfig({}));
  ASSERT_TRUE(live.ok());
  test::LogCapture log;
  auto again = pool.acquire(canConfig(500000));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), live.value());
  EXPECT_FALSE(again.value()->config().nominal.has_value());
  EXPECT_TRUE(log.contains("PCAN_USBBUS1: bitrate 500000 ignored, the channel is already in use"));
}

TEST(ChannelPool, DeadChannelIsMadeAgainAndFactoryErrorsPass) {
  DeviceCounters counters;
  ChannelPool pool(fakeFactory(counters));
  {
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

  auto refused = pool.acquire(canConfig(500000, {}, false, ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no CAN channel given");
  EXPECT_EQ(pool.channels().size(), 1u);
}

TEST(ChannelPool, DefaultFactoryUsesPcanAdapter) {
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
  DeviceCounters counters;
  std::shared_ptr<SharedChannel> kept;
  {
    ChannelPool pool(fakeFactory(counters));
    auto a = pool.acquire(canConfig(500000));
    ASSERT_TRUE(a.ok());
    kept = a.value();
    counters.failOpen = true;
    auto failed = kept->open();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "cannot open PCAN_USBBUS1");
    EXPECT_FALSE(kept->isOpen());
    counters.failOpen = false;
    ASSERT_TRUE(kept->open().ok());
    ASSERT_TRUE(pool.acquire(canConfig(500000)).value()->open().ok());
    EXPECT_EQ(counters.opens, 1);
  }
  // The pool is gone; the channel stays open in its holder.
  EXPECT_TRUE(kept->isOpen());
  EXPECT_TRUE(kept->channel().isOpen());
  EXPECT_EQ(counters.closes, 0);
  kept.reset();
  EXPECT_EQ(counters.closes, 1);
}

TEST(SharedChannel, CanIdClaims) {
  DeviceCounters counters;
  ChannelPool pool(fakeFactory(counters));
  auto shared = pool.acquire(canConfig(500000)).value();
  int a = 0, b = 0;
  ASSERT_TRUE(shared->claimCanIds(&a, {0x7E0, 0x7E8}).ok());
  ASSERT_TRUE(shared->claimCanIds(&a, {0x7E0, 0x7E8}).ok()); // again: fine
  EXPECT_TRUE(shared->claimCanIds(&b, {}).ok());

  auto refused = shared->claimCanIds(&b, {0x7F0, 0x7E8});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(refused.error().message, "CAN-ID 0x7E8 is already used by another ECU on PCAN_USBBUS1");
  // Nothing of the refused list was claimed: 0x7F0 is free for a third owner.
  int c = 0;
  EXPECT_TRUE(shared->claimCanIds(&c, {0x7F0}).ok());
  shared->releaseCanIds(&c);

  // Extended 0x7E0 is another identifier than standard 0x7E0.
  EXPECT_TRUE(shared->claimCanIds(&b, {0x800007E0u}).ok());
  auto extended = shared->claimCanIds(&c, {0x800007E0u});
  ASSERT_FALSE(extended.ok());
  EXPECT_EQ(extended.error().message, "CAN-ID 0x7E0 is already used by another ECU on PCAN_USBBUS1");

  shared->releaseCanIds(&a);
  EXPECT_TRUE(shared->claimCanIds(&b, {0x7E8, 0x7F0}).ok());
  EXPECT_FALSE(shared->claimCanIds(&a, {0x7F0}).ok()); // b's claims stayed
}
