#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace q7::vcan {

// Bit rate of a BTR0BTR1 register value of the SJA1000 at 16 MHz (the values
// PCAN-Basic predefines): 16 MHz / (2 (BRP + 1) (3 + TSEG1 + TSEG2)).
std::uint32_t btr0btr1Bitrate(std::uint16_t btr0btr1);

struct FdBitrates {
  std::uint32_t nominal = 0;
  std::uint32_t data = 0;
};

// Decodes a CAN_InitializeFD text ("f_clock=80000000,nom_brp=1,..." or with
// f_clock_mhz); none when a needed key is missing, repeated or not a number.
std::optional<FdBitrates> decodeFdBitrate(std::string_view text);

} // namespace q7::vcan
