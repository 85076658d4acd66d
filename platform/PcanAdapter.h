#pragma once

#include <optional>

#include "platform/CanDevice.h"
#include "platform/PcanBasic.h"

namespace q7::hal {

// The CAN driver over PCAN-Basic. Stateless; the library is loaded on the
// first listChannels or channel open.
class PcanAdapter : public ICanAdapter {
public:
  std::string name() const override;
  Result<std::vector<CanChannelInfo>> listChannels() override;
  Result<std::unique_ptr<ICanChannel>> openChannel(const CanChannelConfig& config) override;
};

// The process's adapter.
ICanAdapter& pcanAdapter();

// A listed channel: its name and "device #id[, CAN FD][, used by PCAN-View | , in use]";
// none for a handle that has no channel name.
std::optional<CanChannelInfo> describePcanChannel(const pcan::TPCANChannelInformation& record);

} // namespace q7::hal
