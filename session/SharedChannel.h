#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/Result.h"
#include "xcp/ChannelBroker.h"

namespace q7::session {

// One CAN device channel shared by every ECU session and DBC bus on its
// interface, with the one broker through which they all receive and send.
// Held by std::shared_ptr; the last holder closes the channel, on its thread.
class SharedChannel {
public:
  // The channel must be closed; the broker becomes its frame sink at once.
  SharedChannel(std::unique_ptr<hal::ICanChannel> channel, hal::CanChannelConfig config);
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  // Opens the device channel once for all users; a failed open is tried
  // again by the next call.
  Result<void> open();
  bool isOpen() const;

  // Registers CAN identifiers (bit 31 set for an extended one) for `owner`,
  // or none of them when one is already claimed by another owner. The owner
  // is only compared, never dereferenced.
  Result<void> claimCanIds(const void* owner, const std::vector<std::uint32_t>& ids);
  void releaseCanIds(const void* owner);

  broker::ChannelBroker& broker() { return *broker_; }
  hal::ICanChannel& channel() { return *channel_; }
  // The configuration of the first user, with which the channel was made.
  const hal::CanChannelConfig& config() const { return config_; }

private:
  std::unique_ptr<hal::ICanChannel> channel_;
  std::unique_ptr<broker::ChannelBroker> broker_;
  const hal::CanChannelConfig config_;
  mutable std::mutex mutex_; // guards open_ and claims_
  bool open_ = false;
  std::map<std::uint32_t, const void*> claims_;
};

} // namespace q7::session
