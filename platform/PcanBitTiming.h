#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace q7::hal {

// One phase of a CAN FD bit: 1 + tseg1 + tseg2 time quanta of brp clock periods.
struct FdPhaseTiming {
  std::uint32_t brp = 0;
  std::uint32_t tseg1 = 0; // sync segment excluded
  std::uint32_t tseg2 = 0;
  std::uint32_t sjw = 0;

  friend bool operator==(const FdPhaseTiming&, const FdPhaseTiming&) = default;
};

inline constexpr std::uint32_t kPcanFdClockHz = 80000000;
inline constexpr std::uint32_t kNominalMaxTseg1 = 256;
inline constexpr std::uint32_t kNominalMaxTseg2 = 128;
inline constexpr std::uint32_t kDataMaxTseg1 = 32;
inline constexpr std::uint32_t kDataMaxTseg2 = 16;

// The library's predefined BTR0BTR1 value for exactly this rate; none otherwise.
std::optional<std::uint16_t> pcanBtr0Btr1(std::uint32_t bitrate);

// The fit with the smallest prescaler (1..1024); samplePoint in per mille.
std::optional<FdPhaseTiming> findFdTiming(std::uint32_t clockHz, std::uint32_t bitrate, std::uint16_t samplePoint,
                                          std::uint32_t maxTseg1, std::uint32_t maxTseg2);

// The bit-rate text for CAN_InitializeFD. Sample points 0 take the defaults
// (800 nominal, 750 data); a data rate of 0 is the nominal rate.
std::optional<std::string> pcanFdBitrateString(std::uint32_t nominalBitrate, std::uint16_t nominalSamplePoint,
                                               std::uint32_t dataBitrate, std::uint16_t dataSamplePoint);

} // namespace q7::hal
