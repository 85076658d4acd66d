/*
 * Frames sent land in a list that sent() copies, while deliver() and event() call the sink
 * directly on the caller's thread. The mutex guards only that list, so set the sink and sendError
 * before other threads use the channel. canFrame() builds frames for either direction.
 */
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CanDevice.h"

namespace q7::test {

// A channel without a device for broker and transport tests: it records the
// frames sent and lets the test deliver frames and events as the receive
// thread would.
class FakeCanChannel : public hal::ICanChannel {
public:
  void setFrameSink(hal::IFrameSink* sink) override { sink_ = sink; }
  Result<void> open() override {
    open_ = true;
    return {};
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  Result<void> send(const hal::CanFrame& frame) override {
    std::lock_guard lock(mutex_);
    // The error stays set, so later sends fail too until the test resets it; a refused frame is
    // not recorded.
    if (sendError) return *sendError;
    sent_.push_back(frame);
    return {};
  }
  const std::string& name() const override { return name_; }
  hal::BusState busState() const override { return hal::BusState::none; }
  hal::CanChannelStats statistics() const override { return {}; }

  void deliver(std::span<const hal::CanFrame> frames) {
    // The mutex is not held here, so a sink may call send() from its callback without deadlock.
    if (sink_) sink_->onFrames(frames);
  }
  void deliver(const hal::CanFrame& frame) { deliver(std::span<const hal::CanFrame>(&frame, 1)); }
  void event(const hal::BusEvent& event) {
    if (sink_) sink_->onBusEvent(event);
  }
  std::vector<hal::CanFrame> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  hal::IFrameSink* sink_ = nullptr;
  std::optional<Error> sendError;

private:
  std::string name_ = "PCAN_USBBUS1";
  bool open_ = false;
  std::mutex mutex_;
  std::vector<hal::CanFrame> sent_;
};

// Sets no data bytes, even for a non-zero length.
inline hal::CanFrame canFrame(std::uint32_t id, bool extended = false, std::uint8_t length = 1) {
  hal::CanFrame frame;
  frame.id = id;
  frame.length = length;
  if (extended) frame.flags = hal::CanFlags::extended;
  return frame;
}

} // namespace q7::test
