/*
 * Opens one CAN channel at most once for several users and keeps a table of which owner holds
 * which CAN identifier. One mutex covers the open flag and the table, so users may open, claim and
 * release from different threads.
 */
#include "session/SharedChannel.h"

#include <cstdio>

namespace q7::session {

// The broker is built from *channel_, so channel_ must stay declared before broker_ in the class.
SharedChannel::SharedChannel(std::unique_ptr<hal::ICanChannel> channel, hal::CanChannelConfig config)
    : channel_(std::move(channel)), broker_(std::make_unique<broker::ChannelBroker>(*channel_)),
      config_(std::move(config)) {}

SharedChannel::~SharedChannel() {
  // Closing joins the receive thread, so no frame reaches the broker while it
  // is destroyed; the broker then detaches itself before the channel goes.
  if (open_) channel_->close();
  broker_.reset();
  channel_.reset();
}

Result<void> SharedChannel::open() {
  std::lock_guard lock(mutex_);
  if (open_) return {};
  if (auto opened = channel_->open(); !opened) return opened.error();
  open_ = true;
  return {};
}

bool SharedChannel::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

Result<void> SharedChannel::claimCanIds(const void* owner, const std::vector<std::uint32_t>& ids) {
  std::lock_guard lock(mutex_);
  if (ids.empty()) return {};
  // All identifiers are checked before the first is entered, so a conflict leaves the table as it
  // was. An owner may claim its own identifier again.
  for (const std::uint32_t id : ids) {
    const auto it = claims_.find(id);
    if (it != claims_.end() && it->second != owner) {
      char message[128];
      // The mask drops the extended flag from the text: 0x80000123 is shown as 0x123.
      std::snprintf(message, sizeof message, "CAN-ID 0x%X is already used by another ECU on %s",
                    static_cast<unsigned>(id & 0x7FFFFFFFu), config_.interfaceName.c_str());
      return Error{ErrorCode::alreadyOpen, message};
    }
  }
  for (const std::uint32_t id : ids) claims_[id] = owner;
  return {};
}

void SharedChannel::releaseCanIds(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(claims_, [owner](const auto& claim) { return claim.second == owner; });
}

} // namespace q7::session
