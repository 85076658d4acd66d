#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace q7::hal {

namespace CanFlags {
inline constexpr std::uint8_t extended = 0x01;
inline constexpr std::uint8_t fd = 0x02;
inline constexpr std::uint8_t brs = 0x04;
inline constexpr std::uint8_t esi = 0x08;
inline constexpr std::uint8_t remote = 0x10;
} // namespace CanFlags

// One CAN or CAN FD frame; a fixed-size record passed by value.
struct CanFrame {
  std::uint64_t hostTimeNs = 0;   // steady clock at reception; 0 in frames to send
  std::uint64_t deviceTimeNs = 0; // adapter clock; 0 when none
  std::uint32_t id = 0;
  std::uint8_t length = 0; // payload bytes, not the DLC code
  std::uint8_t flags = 0;  // CanFlags bits
  std::array<std::uint8_t, 64> data{};

  bool isExtended() const { return flags & CanFlags::extended; }
  bool isFd() const { return flags & CanFlags::fd; }
  bool isRemote() const { return flags & CanFlags::remote; }
};

// An identifier with its format, as configurations name one.
struct CanId {
  std::uint32_t id = 0;
  bool extended = false;

  friend bool operator==(const CanId&, const CanId&) = default;
};

std::uint8_t dlcToLength(std::uint8_t dlc);
std::uint8_t lengthToDlc(std::size_t length);
std::size_t roundUpFdLength(std::size_t length);
bool isValidFdLength(std::size_t length);

Result<void> validateFrame(const CanFrame& frame);

// Compact candump notation: 123#112233, 18DAF110##1AABB, 7E0#R8.
std::string formatFrame(const CanFrame& frame);
Result<CanFrame> parseFrame(std::string_view text);

} // namespace q7::hal
