/*
 * Shares one CAN channel among several subscribers. The channel delivers batches and bus events on
 * its receive thread; the broker holds the subscription lock for the whole dispatch and calls the
 * handlers, for frames just those with a matching filter. dispatchThread_ tells a call from inside
 * a handler, which must not lock again, from one on another thread, which waits for the dispatch
 * to end. Changes made by handlers are merged into the list before the lock is released.
 */
#include "xcp/ChannelBroker.h"

#include <algorithm>
#include <exception>

#include "platform/Logger.h"

namespace q7::broker {

namespace {

// A failing handler must not end the receive thread or starve the other
// subscribers: its exception is logged and dispatch goes on.
template <class Call>
void guarded(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    q7::logger()->error("CAN frame handler failed: {}", e.what());
  } catch (...) {
    q7::logger()->error("CAN frame handler failed with an unknown exception");
  }
}

} // namespace

bool matches(const FrameFilter& filter, const hal::CanFrame& frame) {
  if (filter.format == 1 && frame.isExtended()) return false;
  if (filter.format == 2 && !frame.isExtended()) return false;
  // XOR leaves the differing bits and the mask keeps those that count: with id 0x123 and mask
  // 0x7FF, frame 0x124 leaves 7 and is refused.
  return ((frame.id ^ filter.id) & filter.mask) == 0;
}

ChannelBroker::ChannelBroker(hal::ICanChannel& channel) : channel_(channel) { channel_.setFrameSink(this); }

ChannelBroker::~ChannelBroker() { channel_.setFrameSink(nullptr); }

// Outside a dispatch the stored id is the empty one, which equals no running thread's.
bool ChannelBroker::insideDispatch() const { return dispatchThread_.load() == std::this_thread::get_id(); }

std::int32_t ChannelBroker::subscribe(std::vector<FrameFilter> filters, IFrameHandler* handler) {
  if (insideDispatch()) {
    const std::int32_t id = nextId_++;
    // Parked, because growing subscriptions_ here could invalidate the iterators of the dispatch
    // loop.
    addedByHandlers_.push_back(Subscription{id, std::move(filters), handler});
    return id;
  }
  std::lock_guard lock(subscriptionMutex_);
  const std::int32_t id = nextId_++;
  subscriptions_.push_back(Subscription{id, std::move(filters), handler});
  return id;
}

void ChannelBroker::unsubscribe(std::int32_t id) {
  const auto withId = [id](const Subscription& s) { return s.id == id; };
  if (insideDispatch()) {
    // A handler may drop a subscription made in this same dispatch, which is not yet in
    // subscriptions_.
    std::erase_if(addedByHandlers_, withId);
    auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), withId);
    if (found != subscriptions_.end()) {
      found->handler = nullptr;
      removedByHandlers_ = true;
    }
    return;
  }
  // Waits for a running dispatch, so the caller may destroy the handler afterwards.
  std::lock_guard lock(subscriptionMutex_);
  auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), withId);
  if (found != subscriptions_.end()) subscriptions_.erase(found);
}

void ChannelBroker::applyChangesFromHandlers() {
  if (removedByHandlers_) std::erase_if(subscriptions_, [](const Subscription& s) { return s.handler == nullptr; });
  removedByHandlers_ = false;
  for (Subscription& added : addedByHandlers_) subscriptions_.push_back(std::move(added));
  addedByHandlers_.clear();
}

Result<void> ChannelBroker::send(const hal::CanFrame& frame) {
  // A mutex apart from the subscription lock, so a handler can send while its dispatch holds that
  // one.
  std::lock_guard lock(sendMutex_);
  return channel_.send(frame);
}

void ChannelBroker::onFrames(std::span<const hal::CanFrame> frames) {
  std::lock_guard lock(subscriptionMutex_);
  dispatchThread_.store(std::this_thread::get_id());
  for (const auto& frame : frames) {
    bool taken = false;
    for (const auto& subscription : subscriptions_) {
      if (subscription.handler == nullptr) continue;
      const bool wanted = std::any_of(subscription.filters.begin(), subscription.filters.end(),
                                      [&](const FrameFilter& filter) { return matches(filter, frame); });
      if (!wanted) continue;
      // Set before the call, so a frame whose handler throws still counts as taken.
      taken = true;
      guarded([&] { subscription.handler->onFrame(frame); });
    }
    if (taken) continue;
    untaken_.fetch_add(1);
    // Standard identifier 0x701 is stored as 0x100000701; bit 32 keeps identifier 0 distinct from
    // none seen.
    if (frame.length >= 8 && frame.data[0] == 0xFF)
      untakenAnswerId_.store((std::uint64_t{1} << 32) | (frame.isExtended() ? 0x80000000u : 0u) | frame.id);
  }
  dispatchThread_.store(std::thread::id{});
  applyChangesFromHandlers();
}

std::optional<hal::CanId> ChannelBroker::lastUntakenAnswerId() const {
  const std::uint64_t seen = untakenAnswerId_.load();
  if (seen == 0) return std::nullopt;
  return hal::CanId{static_cast<std::uint32_t>(seen & 0x7FFFFFFF), (seen & 0x80000000u) != 0};
}

void ChannelBroker::onBusEvent(const hal::BusEvent& event) {
  std::lock_guard lock(subscriptionMutex_);
  dispatchThread_.store(std::this_thread::get_id());
  for (const auto& subscription : subscriptions_)
    if (subscription.handler != nullptr) guarded([&] { subscription.handler->onBusEvent(event); });
  dispatchThread_.store(std::thread::id{});
  applyChangesFromHandlers();
}

} // namespace q7::broker
