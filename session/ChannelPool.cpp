/*
 * Shares one channel among the users of the same interface. acquire looks for a live entry, checks
 * the request against that channel's configuration and returns it, or else makes a new channel and
 * remembers it weakly. Lookup and creation happen under one lock, so two simultaneous requests for
 * an interface cannot make two channels.
 */
#include "session/ChannelPool.h"

#include "platform/Logger.h"
#include "platform/PcanAdapter.h"

namespace q7::session {

namespace {

std::optional<std::uint32_t> bitrateOf(const std::optional<hal::CanBitTiming>& timing) {
  if (!timing) return std::nullopt;
  return timing->bitrate;
}

// Two different rates are an error: 250000 asked for on a channel at 500000 is refused. A request
// without a rate accepts whatever the channel has.
Result<void> checkBitrate(const std::string& interfaceName, const char* word, std::optional<std::uint32_t> live,
                          std::optional<std::uint32_t> requested) {
  if (live && requested && *live != *requested)
    return Error{ErrorCode::invalidArgument, interfaceName + ": " + word + " " + std::to_string(*requested) +
                                                 " conflicts with " + std::to_string(*live) +
                                                 " of another ECU on this channel"};
  if (!live && requested)
    logger()->warn("{}: {} {} ignored, the channel is already in use", interfaceName, word, *requested);
  return {};
}

} // namespace

ChannelPool::ChannelPool(ChannelFactory factory) : factory(std::move(factory)) {
  // The parameter hides the member and has been moved from, so the member must be named through
  // this->.
  if (!this->factory)
    this->factory = [](const hal::CanChannelConfig& config) { return hal::pcanAdapter().openChannel(config); };
}

Result<std::shared_ptr<SharedChannel>> ChannelPool::acquire(const hal::CanChannelConfig& config) {
  std::lock_guard lock(mutex);
  const auto it = entries.find(config.interfaceName);
  if (it != entries.end()) {
    // The lock both tests that the channel still exists and keeps it alive while it is checked. An
    // expired entry falls through and is replaced below.
    if (std::shared_ptr<SharedChannel> live = it->second.lock()) {
      const hal::CanChannelConfig& liveConfig = live->config();
      if (config.fd != liveConfig.fd)
        return Error{ErrorCode::invalidArgument,
                     config.interfaceName + ": CAN FD setting differs from another ECU on this channel"};
      if (auto checked = checkBitrate(config.interfaceName, "bitrate", bitrateOf(liveConfig.nominal),
                                      bitrateOf(config.nominal));
          !checked)
        return checked.error();
      if (auto checked =
              checkBitrate(config.interfaceName, "data bitrate", bitrateOf(liveConfig.data), bitrateOf(config.data));
          !checked)
        return checked.error();
      return live;
    }
  }
  auto made = factory(config);
  // A failed factory call leaves the map as it was, so the next request simply tries again.
  if (!made) return made.error();
  auto shared = std::make_shared<SharedChannel>(std::move(made).value(), config);
  entries[config.interfaceName] = shared;
  return shared;
}

std::vector<std::shared_ptr<SharedChannel>> ChannelPool::channels() const {
  std::lock_guard lock(mutex);
  std::vector<std::shared_ptr<SharedChannel>> live;
  // Entries of channels that are gone stay in the map and are skipped here. The returned pointers
  // keep their channels alive for the caller.
  for (const auto& [name, weak] : entries)
    if (auto channel = weak.lock()) live.push_back(std::move(channel));
  return live;
}

} // namespace q7::session
