#pragma once

#include <cstdint>
#include <span>

#include "platform/Result.h"

namespace q7::xcp {

// The decoded CONNECT response.
struct ConnectInfo {
  std::uint8_t resource = 0;      // bit 0x04: DAQ
  std::uint8_t commModeBasic = 0; // bit 0: Motorola; bits 1-2: address granularity
  std::uint8_t maxCto = 0;
  std::uint16_t maxDto = 0;
  std::uint8_t protocolVersion = 0;
  std::uint8_t transportVersion = 0;

  bool motorola() const { return (commModeBasic & 0x01) != 0; }
  // Bytes per address unit: 1, 2 or 4 (the reserved code 3 reads as 1).
  std::uint8_t addressGranularity() const;
};

inline constexpr std::uint8_t kResourceDaq = 0x04;
inline constexpr std::uint8_t kSessionDaqRunning = 0x40;

struct StatusInfo {
  std::uint8_t sessionStatus = 0; // bit 0x40: DAQ running
  std::uint8_t resourceProtection = 0;
  std::uint16_t sessionConfigId = 0;
};

struct CommModeInfo {
  std::uint8_t commModeOptional = 0;
  std::uint8_t maxBs = 0;
  std::uint8_t minSt = 0;
  std::uint8_t queueSize = 0;
  std::uint8_t driverVersion = 0;
};

// Each takes the whole positive response, PID 0xFF first.
Result<ConnectInfo> decodeConnectResponse(std::span<const std::uint8_t> response);
Result<StatusInfo> decodeGetStatusResponse(std::span<const std::uint8_t> response, bool motorola);
Result<CommModeInfo> decodeGetCommModeInfoResponse(std::span<const std::uint8_t> response);

} // namespace q7::xcp
