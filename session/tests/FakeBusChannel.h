#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/CanDevice.h"
#include "session/ChannelPool.h"

namespace q7::session::test {

// What the fake channels of one factory share: how many were made and
// opened, an error for the next opens, and the frame sink of the last one
// made (its broker), through which a test delivers frames as the receive
// thread would.
struct FakeBusDevice {
  std::atomic<int> made{0};
  std::atomic<int> opens{0};
  std::optional<Error> openError;
  hal::IFrameSink* sink = nullptr;
};

class FakeBusChannel : public hal::ICanChannel {
public:
  FakeBusChannel(std::string name, FakeBusDevice& device) : name_(std::move(name)), device_(device) {}
  void setFrameSink(hal::IFrameSink* sink) override { device_.sink = sink; }
  Result<void> open() override {
    if (device_.openError) return *device_.openError;
    ++device_.opens;
    open_ = true;
    return {};
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  Result<void> send(const hal::CanFrame&) override { return {}; }
  const std::string& name() const override { return name_; }
  hal::BusState busState() const override { return hal::BusState::errorActive; }
  hal::CanChannelStats statistics() const override { return {}; }

private:
  std::string name_;
  FakeBusDevice& device_;
  bool open_ = false;
};

// A factory of fake channels; "no CAN channel given" for an empty name.
inline ChannelFactory fakeBusFactory(FakeBusDevice& device) {
  return [&device](const hal::CanChannelConfig& config) -> Result<std::unique_ptr<hal::ICanChannel>> {
    if (config.interfaceName.empty()) return Error{ErrorCode::invalidArgument, "no CAN channel given"};
    ++device.made;
    return std::unique_ptr<hal::ICanChannel>(std::make_unique<FakeBusChannel>(config.interfaceName, device));
  };
}

} // namespace q7::session::test
