/*
 * Maps channel names to PCAN handles and back through one table of families, with handleOf as the
 * single place that does the arithmetic. Parsing, naming and listing all use it, so a new family
 * needs only a table row.
 */
#include "platform/PcanChannelName.h"

#include <cctype>

namespace q7::hal {

using pcan::TPCANHandle;

namespace {

struct Family {
  std::string_view prefix;
  TPCANHandle firstBase;  // channel 1
  TPCANHandle secondBase; // channel 9; 0 when channels 9..16 continue the first run
};

constexpr Family kFamilies[] = {
    {"PCAN_USBBUS", 0x51, 0x509},
    {"PCAN_PCIBUS", 0x41, 0x409},
    {"PCAN_LANBUS", 0x801, 0},
};

constexpr unsigned kChannelsPerFamily = 16;

// Channels count from 1. USB channel 8 is 0x51 + 7 = 0x58, channel 9 starts the second run at
// 0x509, and LAN channel 9 continues its first run at 0x809.
TPCANHandle handleOf(const Family& family, unsigned channel) {
  if (channel > 8 && family.secondBase != 0) return static_cast<TPCANHandle>(family.secondBase + channel - 9);
  return static_cast<TPCANHandle>(family.firstBase + channel - 1);
}

} // namespace

std::optional<TPCANHandle> parsePcanChannelName(std::string_view name) {
  std::string normal(name);
  for (char& c : normal) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '-') c = '_';
  }
  for (const auto& family : kFamilies) {
    // A bare prefix without a number matches no family.
    if (normal.size() <= family.prefix.size() || normal.compare(0, family.prefix.size(), family.prefix) != 0)
      continue;
    unsigned value = 0;
    for (std::size_t i = family.prefix.size(); i < normal.size(); ++i) {
      const char c = normal[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so value is at most 16 before the next multiplication.
      if (value > kChannelsPerFamily) return std::nullopt; // also stops overflow on long digit runs
    }
    // Leading zeros pass: "pcan-usbbus012" gives channel 12, handle 0x50C, which pcanChannelName
    // writes as "PCAN_USBBUS12".
    if (value < 1) return std::nullopt;
    return handleOf(family, value);
  }
  return std::nullopt;
}

std::optional<std::string> pcanChannelName(TPCANHandle handle) {
  for (const auto& family : kFamilies)
    for (unsigned channel = 1; channel <= kChannelsPerFamily; ++channel)
      if (handleOf(family, channel) == handle) return std::string(family.prefix) + std::to_string(channel);
  return std::nullopt;
}

std::vector<TPCANHandle> pcanChannelHandles() {
  std::vector<TPCANHandle> handles;
  for (const auto& family : kFamilies)
    for (unsigned channel = 1; channel <= kChannelsPerFamily; ++channel) handles.push_back(handleOf(family, channel));
  return handles;
}

} // namespace q7::hal
