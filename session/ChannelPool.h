#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/Result.h"
#include "session/SharedChannel.h"

namespace q7::session {

// Makes a new, closed CAN channel for a configuration.
using ChannelFactory = std::function<Result<std::unique_ptr<hal::ICanChannel>>(const hal::CanChannelConfig&)>;

// Hands out one SharedChannel per interface name (case-sensitive). Keeps only
// weak references: a channel lives as long as its users, and the pool may be
// destroyed before them.
class ChannelPool {
public:
  // An empty factory opens channels of the process's PCAN adapter.
  explicit ChannelPool(ChannelFactory factory = {});
  ChannelPool(const ChannelPool&) = delete;
  ChannelPool& operator=(const ChannelPool&) = delete;

  // The live channel of the interface, or a new one (not opened). A request
  // whose CAN FD setting, bit rate or data bit rate contradicts the live
  // channel is refused; a bit rate for a channel made without one is ignored
  // with a warning.
  Result<std::shared_ptr<SharedChannel>> acquire(const hal::CanChannelConfig& config);
  // The live channels in ascending order of interface name.
  std::vector<std::shared_ptr<SharedChannel>> channels() const;

private:
  ChannelFactory factory;
  mutable std::mutex mutex; // guards entries; held across the factory call
  std::map<std::string, std::weak_ptr<SharedChannel>> entries;
};

} // namespace q7::session
