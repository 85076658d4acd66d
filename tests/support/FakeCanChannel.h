#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/CanDevice.h"

namespace q7::test {

// What the fake channels of one factory share: how many were made, opened,
// closed and destroyed, an error for the next opens, and the frame sink (the
// broker) of the last one made, through which a test delivers frames as the
// receive thread would.
struct FakeCanDevice {
  std::atomic<int> made{0};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> destroyed{0};
  std::optional<Error> openError; // set before the opens it should fail
  hal::IFrameSink* sink = nullptr;
};

// A CAN channel without a device for broker, transport, session and
// simulator tests: it keeps the frames sent (or refuses them with sendError),
// and delivers frames and bus events to its sink on the caller's thread.
class FakeCanChannel : public hal::ICanChannel {
public:
  explicit FakeCanChannel(std::string name = "PCAN_USBBUS1", FakeCanDevice* device = nullptr)
      : name_(std::move(name)), device_(device) {}
  ~FakeCanChannel() override {
    if (device_ != nullptr) ++device_->destroyed;
  }

  void setFrameSink(hal::IFrameSink* sink) override {
    sink_ = sink;
    if (device_ != nullptr) device_->sink = sink;
  }
  Result<void> open() override {
    if (open_) return Error{ErrorCode::alreadyOpen, name_ + " is already open"};
    if (device_ != nullptr && device_->openError) return *device_->openError;
    if (device_ != nullptr) ++device_->opens;
    open_ = true;
    return {};
  }
  void close() override {
    if (!open_) return;
    if (device_ != nullptr) ++device_->closes;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  Result<void> send(const hal::CanFrame& frame) override {
    std::lock_guard lock(mutex_);
    if (sendError) return *sendError;
    sent_.push_back(frame);
    return {};
  }
  const std::string& name() const override { return name_; }
  hal::BusState busState() const override { return reportedState; }
  hal::CanChannelStats statistics() const override { return {}; }

  void deliver(std::span<const hal::CanFrame> frames) {
    if (sink_ != nullptr) sink_->onFrames(frames);
  }
  void deliver(const hal::CanFrame& frame) { deliver(std::span<const hal::CanFrame>(&frame, 1)); }
  void event(const hal::BusEvent& event) {
    if (sink_ != nullptr) sink_->onBusEvent(event);
  }

  std::vector<hal::CanFrame> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::map<std::uint32_t, std::size_t> sentCountsById() {
    std::lock_guard lock(mutex_);
    std::map<std::uint32_t, std::size_t> counts;
    for (const hal::CanFrame& frame : sent_) ++counts[frame.id];
    return counts;
  }
  hal::IFrameSink* sink() const { return sink_; }

  std::optional<Error> sendError; // set before the sends it should refuse
  hal::BusState reportedState = hal::BusState::errorActive;

private:
  std::string name_;
  FakeCanDevice* device_;
  bool open_ = false;
  hal::IFrameSink* sink_ = nullptr;
  std::mutex mutex_;
  std::vector<hal::CanFrame> sent_;
};

// A factory of fake channels (a session ChannelFactory); "no CAN channel
// given" for an empty interface name.
inline auto fakeCanFactory(FakeCanDevice& device) {
  return [&device](const hal::CanChannelConfig& config) -> Result<std::unique_ptr<hal::ICanChannel>> {
    if (config.interfaceName.empty()) return Error{ErrorCode::invalidArgument, "no CAN channel given"};
    ++device.made;
    return std::unique_ptr<hal::ICanChannel>(std::make_unique<FakeCanChannel>(config.interfaceName, &device));
  };
}

inline hal::CanFrame canFrame(std::uint32_t id, bool extended = false, std::uint8_t length = 1) {
  hal::CanFrame frame;
  frame.id = id;
  frame.length = length;
  if (extended) frame.flags = hal::CanFlags::extended;
  return frame;
}

} // namespace q7::test
