#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/CanDevice.h"

namespace q7::broker {

// A receive filter: (frame id XOR id) AND mask must be 0, and the frame's
// format must be admitted.
struct FrameFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint8_t format = 0; // 1: standard only, 2: extended only, else both
};

bool matches(const FrameFilter& filter, const hal::CanFrame& frame);

// One subscriber of a broker. Called on the channel's receive thread under
// the broker's subscription lock: it must not subscribe or unsubscribe.
class IFrameHandler {
public:
  virtual ~IFrameHandler() = default;
  virtual void onFrame(const hal::CanFrame& frame) = 0;
  virtual void onBusEvent(const hal::BusEvent& event) { (void)event; }
};

// The one frame sink of a shared CAN channel: hands every received frame to
// each subscriber with a matching filter, and serialises sending. The channel
// must outlive the broker.
class ChannelBroker : private hal::IFrameSink {
public:
  explicit ChannelBroker(hal::ICanChannel& channel);
  ~ChannelBroker() override;
  ChannelBroker(const ChannelBroker&) = delete;
  ChannelBroker& operator=(const ChannelBroker&) = delete;

  // Ids count up from 1 and are never reused. An empty filter list matches nothing.
  std::int32_t subscribe(std::vector<FrameFilter> filters, IFrameHandler* handler);
  // Returns when no call into the handler runs any more; unknown ids are ignored.
  void unsubscribe(std::int32_t id);
  Result<void> send(const hal::CanFrame& frame);

  hal::ICanChannel& channel() { return channel_; }
  // Frames that no subscription took.
  std::uint64_t untakenFrames() const { return untaken_.load(); }

private:
  struct Subscription {
    std::int32_t id;
    std::vector<FrameFilter> filters;
    IFrameHandler* handler;
  };

  void onFrames(std::span<const hal::CanFrame> frames) override;
  void onBusEvent(const hal::BusEvent& event) override;

  hal::ICanChannel& channel_;
  std::mutex subscriptionMutex_;
  std::vector<Subscription> subscriptions_; // guarded by subscriptionMutex_, in subscription order
  std::int32_t nextId_ = 1;                 // guarded by subscriptionMutex_
  std::atomic<std::uint64_t> untaken_{0};
  std::mutex sendMutex_;
};

} // namespace q7::broker
