#pragma once

#include <cstdint>

namespace q7::vcan {

inline constexpr std::uint32_t kWireMagic = 0x43563751; // "Q7VC"
inline constexpr std::uint16_t kWireVersion = 3;

// One frame on the virtual bus: a datagram from one node to one other node.
// Both ends run on this machine, so the record travels in host byte order.
struct WireFrame {
  std::uint32_t magic = kWireMagic;
  std::uint16_t version = kWireVersion;
  std::uint8_t fdMode = 0;  // the sender's channel runs CAN FD
  std::uint8_t msgType = 0; // PCAN_MESSAGE_* bits
  std::uint64_t busKey[2] = {}; // the registry's secret: only the user's own processes can read it
  std::uint64_t senderId = 0;
  std::uint64_t sentUs = 0;        // the sender's monotonic clock when the frame went on the bus
  std::uint32_t sequence = 0;      // per sender and receiver; a gap means frames were lost
  std::uint32_t nominalBitrate = 0; // the sender's bit rates: a node at other rates cannot read the frame
  std::uint32_t dataBitrate = 0;
  std::uint32_t id = 0;
  std::uint8_t length = 0; // payload bytes
  std::uint8_t reserved[3] = {};
  std::uint8_t data[64] = {};
};

} // namespace q7::vcan
