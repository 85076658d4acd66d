/*
 * Finds the register value or timing text for a CAN bit rate. Classic rates come from a fixed
 * table; FD rates are computed by trying prescalers upward, with fitAt judging each one.
 * pcanFdBitrateString prefers one prescaler for both phases, falls back to findFdTiming for each,
 * and returns nothing when either phase has no fit.
 */
#include "platform/PcanBitTiming.h"

#include <cstdio>

namespace q7::hal {

namespace {

struct Btr0Btr1Rate {
  std::uint32_t bitrate;
  std::uint16_t btr0btr1;
};

constexpr Btr0Btr1Rate kBtr0Btr1Rates[] = {
    {1000000, 0x0014}, {800000, 0x0016}, {500000, 0x001C}, {250000, 0x011C}, {125000, 0x031C},
    {100000, 0x432F},  {95238, 0xC34E},  {83333, 0x852B},  {50000, 0x472F},  {47619, 0x1414},
    {33333, 0x8B2F},   {20000, 0x532F},  {10000, 0x672F},  {5000, 0x7F7F},
};

constexpr std::uint32_t kMaxPrescaler = 1024;
constexpr std::uint16_t kDefaultNominalSamplePoint = 800;
constexpr std::uint16_t kDefaultDataSamplePoint = 750;

// Splits a bit into tq time quanta: one for synchronisation, tseg1 up to the sample point, tseg2
// after it. With an 80 MHz clock, prescaler 1, 500000 bit/s and sample point 800, tq is 160 and
// the position 128, so tseg1 is 127 and tseg2 32, if the limits allow them.
std::optional<FdPhaseTiming> fitAt(std::uint32_t prescaler, std::uint32_t clockHz, std::uint32_t bitrate,
                                   std::uint16_t samplePoint, std::uint32_t maxTseg1, std::uint32_t maxTseg2) {
  // 64 bits, since 1024 * 8000000 would overflow 32.
  const std::uint64_t divisor = std::uint64_t{prescaler} * bitrate;
  if (divisor == 0 || clockHz % divisor != 0) return std::nullopt;
  const std::uint64_t tq = clockHz / divisor;
  if (tq < 4 || tq > 1 + maxTseg1 + maxTseg2) return std::nullopt;
  // Nearest integer, halves away from zero: (sp * tq + 500) / 1000 for non-negative values.
  std::uint64_t position = (std::uint64_t{samplePoint} * tq + 500) / 1000;
  // Both clamps leave each segment at least one quantum; tq of 4 or more keeps them from
  // conflicting.
  if (position < 2) position = 2;
  if (position > tq - 1) position = tq - 1;
  const std::uint64_t tseg1 = position - 1;
  const std::uint64_t tseg2 = tq - position;
  if (tseg1 > maxTseg1 || tseg2 > maxTseg2) return std::nullopt;
  return FdPhaseTiming{prescaler, static_cast<std::uint32_t>(tseg1), static_cast<std::uint32_t>(tseg2),
                       static_cast<std::uint32_t>(tseg2)};
}

} // namespace

std::optional<std::uint16_t> pcanBtr0Btr1(std::uint32_t bitrate) {
  // Exact matches only: 83333 is found, 83000 is not.
  for (const auto& rate : kBtr0Btr1Rates)
    if (rate.bitrate == bitrate) return rate.btr0btr1;
  return std::nullopt;
}

std::optional<FdPhaseTiming> findFdTiming(std::uint32_t clockHz, std::uint32_t bitrate, std::uint16_t samplePoint,
                                          std::uint32_t maxTseg1, std::uint32_t maxTseg2) {
  if (bitrate == 0) return std::nullopt;
  // The smallest prescaler that fits wins; it gives the most quanta per bit and so the finest
  // sample point.
  for (std::uint32_t p = 1; p <= kMaxPrescaler; ++p)
    if (auto fit = fitAt(p, clockHz, bitrate, samplePoint, maxTseg1, maxTseg2)) return fit;
  return std::nullopt;
}

std::optional<std::string> pcanFdBitrateString(std::uint32_t nominalBitrate, std::uint16_t nominalSamplePoint,
                                               std::uint32_t dataBitrate, std::uint16_t dataSamplePoint) {
  if (nominalSamplePoint == 0) nominalSamplePoint = kDefaultNominalSamplePoint;
  if (dataSamplePoint == 0) dataSamplePoint = kDefaultDataSamplePoint;
  // Without a data rate the data phase runs at the nominal one, still with its own sample point
  // and segment limits.
  if (dataBitrate == 0) dataBitrate = nominalBitrate;
  if (nominalBitrate == 0) return std::nullopt;

  std::optional<FdPhaseTiming> nominal;
  std::optional<FdPhaseTiming> data;
  // A common prescaler keeps both phases on one time quantum, which
  // controllers handle best; only without one do the phases go apart.
  for (std::uint32_t p = 1; p <= kMaxPrescaler && !nominal; ++p) {
    auto n = fitAt(p, kPcanFdClockHz, nominalBitrate, nominalSamplePoint, kNominalMaxTseg1, kNominalMaxTseg2);
    auto d = fitAt(p, kPcanFdClockHz, dataBitrate, dataSamplePoint, kDataMaxTseg1, kDataMaxTseg2);
    if (n && d) {
      nominal = n;
      data = d;
    }
  }
  // Both are set together above, so an empty nominal means data is empty too.
  if (!nominal) {
    nominal = findFdTiming(kPcanFdClockHz, nominalBitrate, nominalSamplePoint, kNominalMaxTseg1, kNominalMaxTseg2);
    data = findFdTiming(kPcanFdClockHz, dataBitrate, dataSamplePoint, kDataMaxTseg1, kDataMaxTseg2);
    if (!nominal || !data) return std::nullopt;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "f_clock=%u,nom_brp=%u,nom_tseg1=%u,nom_tseg2=%u,nom_sjw=%u,data_brp=%u,data_tseg1=%u,data_tseg2=%u,"
                "data_sjw=%u",
                kPcanFdClockHz, nominal->brp, nominal->tseg1, nominal->tseg2, nominal->sjw, data->brp, data->tseg1,
                data->tseg2, data->sjw);
  return std::string(text);
}

} // namespace q7::hal
