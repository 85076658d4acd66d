#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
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
// the broker's subscription lock. A handler may subscribe and unsubscribe
// from inside its calls (the lock is not taken again): an unsubscription
// there takes effect at once, so that handler gets no further call, not even
// for the rest of the batch, and returns without waiting; a subscription made
// there gets frames and events from the next batch or event on.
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
  // Returns when no call into the handler runs any more, apart from the one
  // it is called from (see IFrameHandler); unknown ids are ignored.
  void unsubscribe(std::int32_t id);
  Result<void> send(const hal::CanFrame& frame);

  hal::ICanChannel& channel() { return channel_; }
  // Frames that no subscription took.
  std::uint64_t untakenFrames() const { return untaken_.load(); }
  // The identifier of the last frame no subscription took that reads like
  // a CONNECT answer (PID 0xFF, 8 bytes or more): a slave that answers on
  // an identifier its master does not listen on.
  std::optional<hal::CanId> lastUntakenAnswerId() const;

private:
  struct Subscription {
    std::int32_t id;
    std::vector<FrameFilter> filters;
    IFrameHandler* handler;
  };

  void onFrames(std::span<const hal::CanFrame> frames) override;
  void onBusEvent(const hal::BusEvent& event) override;
  // Whether the caller is a handler called by this broker, which holds the
  // subscription lock already.
  bool insideDispatch() const;
  // Under the lock at the end of a dispatch: what handlers changed takes effect.
  void applyChangesFromHandlers();

  hal::ICanChannel& channel_;
  std::mutex subscriptionMutex_;
  // Guarded by subscriptionMutex_, in subscription order. An entry whose
  // handler was unsubscribed during a dispatch has a null handler until the
  // dispatch ends, so the loop over the vector stays valid.
  std::vector<Subscription> subscriptions_;
  std::vector<Subscription> addedByHandlers_; // guarded by subscriptionMutex_
  bool removedByHandlers_ = false;            // guarded by subscriptionMutex_
  std::int32_t nextId_ = 1;                   // guarded by subscriptionMutex_
  // The receive thread while it dispatches; only it ever stores its own id.
  std::atomic<std::thread::id> dispatchThread_{};
  std::atomic<std::uint64_t> untaken_{0};
  // Bit 32 set when there is one; bit 31 extended; the identifier below.
  std::atomic<std::uint64_t> untakenAnswerId_{0};
  std::mutex sendMutex_;
};

} // namespace q7::broker
