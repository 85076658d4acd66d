#pragma once

// A ScriptedSim on a channel of the virtual CAN bus, as q7-sim serves it
// there (CMD 0x7F0, RES 0x7F1, 500 kbit/s, classic CAN): the test sets the
// bus up (setVirtualCanBus) before it builds one.
//
// Header only: link q7_sim.

#include <memory>
#include <string>

#include "platform/PcanAdapter.h"
#include "sim/CanSlaveServer.h"
#include "tests/support/ScriptedSim.h"

namespace q7::test {

namespace detail {
// The channel, built before the slave that borrows it and gone after it.
struct OwnedCanChannel {
  explicit OwnedCanChannel(const hal::CanChannelConfig& config) {
    auto opened = hal::pcanAdapter().openChannel(config);
    if (opened) channel = std::move(opened).value();
  }
  std::unique_ptr<hal::ICanChannel> channel;
};
} // namespace detail

class ScriptedCanSim : private detail::OwnedCanChannel, public ScriptedSim {
public:
  ScriptedCanSim(DtoScript script, const std::string& channelName)
      : ScriptedCanSim(canOptions(channelName), std::move(script)) {}
  ~ScriptedCanSim() override { stop(); }

  // False when the channel name is none of the library's.
  bool opened() const { return channel != nullptr; }

private:
  ScriptedCanSim(const sim::SimOptions& options, DtoScript script)
      : OwnedCanChannel(options.can),
        ScriptedSim(options, server(channel.get(), options), std::move(script)) {}
  static sim::SimOptions canOptions(const std::string& channelName) {
    sim::SimOptions options;
    options.can.interfaceName = channelName;
    options.timing.bitrate = 500000;
    sim::applyCanTiming(options.can, options.timing);
    return options;
  }
  static std::unique_ptr<sim::IPacketServer> server(hal::ICanChannel* channel, const sim::SimOptions& options) {
    if (channel == nullptr) return nullptr;
    return std::make_unique<sim::CanSlaveServer>(*channel, sim::slaveConfig(options));
  }
};

} // namespace q7::test
