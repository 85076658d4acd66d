#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PcanBasic.h"

namespace q7::hal {

// "PCAN_USBBUS1" .. "PCAN_USBBUS16", "PCAN_PCIBUS1".., "PCAN_LANBUS1"..; case
// is ignored and '-' reads as '_'. None for any other name.
std::optional<pcan::TPCANHandle> parsePcanChannelName(std::string_view name);

// The name of a channel handle; none for handles of no family.
std::optional<std::string> pcanChannelName(pcan::TPCANHandle handle);

// All 48 handles, USB then PCI then LAN, each in channel order.
std::vector<pcan::TPCANHandle> pcanChannelHandles();

} // namespace q7::hal
