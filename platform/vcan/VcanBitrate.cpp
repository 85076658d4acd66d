/*
 * Computes CAN bit rates from the two forms in which a program gives them: the SJA1000 register
 * pair and the key=value text for CAN FD. The text is split into items, the known keys are
 * collected by index, and the rates are calculated once all the needed ones are there.
 */
#include "platform/vcan/VcanBitrate.h"

#include <array>
#include <string>

namespace q7::vcan {

namespace {

constexpr std::uint32_t kSja1000ClockHz = 16000000;

// Indexes both kKeyNames and the array of parsed values, so the order here and in the names must
// match.
enum Key { kClock, kClockMhz, kNomBrp, kNomTseg1, kNomTseg2, kDataBrp, kDataTseg1, kDataTseg2, kKeyCount };

constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "f_clock", "f_clock_mhz", "nom_brp", "nom_tseg1", "nom_tseg2", "data_brp", "data_tseg1", "data_tseg2"};

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  // Twelve digits fit easily into 64 bits, and so does such a number of MHz multiplied by 1000000.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Adding half the divisor rounds to the nearest rate. A zero divisor gives 0, which
// decodeFdBitrate refuses.
std::uint32_t rate(std::uint64_t clock, std::uint64_t brp, std::uint64_t tseg1, std::uint64_t tseg2) {
  const std::uint64_t divisor = brp * (1 + tseg1 + tseg2);
  return divisor == 0 ? 0 : static_cast<std::uint32_t>((clock + divisor / 2) / divisor);
}

} // namespace

// Example 0x001C: BRP 0, TSEG1 12 and TSEG2 1 give the divisor 2 * 1 * 16 = 32, and 16 MHz / 32 =
// 500000. The divisor is at least 6, so the division is always defined.
std::uint32_t btr0btr1Bitrate(std::uint16_t btr0btr1) {
  const unsigned btr0 = btr0btr1 >> 8;
  const unsigned btr1 = btr0btr1 & 0xFF;
  const unsigned brp = btr0 & 0x3F;
  const unsigned tseg1 = btr1 & 0x0F;
  const unsigned tseg2 = (btr1 >> 4) & 0x07;
  const unsigned divisor = 2 * (brp + 1) * (3 + tseg1 + tseg2);
  return (kSja1000ClockHz + divisor / 2) / divisor;
}

std::optional<FdBitrates> decodeFdBitrate(std::string_view text) {
  std::array<std::optional<std::uint64_t>, kKeyCount> values{};
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // After the last item the text becomes empty, which ends the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      // Blank items are skipped, so a trailing comma does no harm.
      if (trim(item).empty()) continue;
      return std::nullopt;
    }
    const std::string_view key = trim(item.substr(0, equals));
    auto value = parseNumber(trim(item.substr(equals + 1)));
    if (!value) return std::nullopt;
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      if (key != kKeyNames[k]) continue;
      // A second value for the same key makes the text ambiguous.
      if (values[k]) return std::nullopt;
      values[k] = value;
    }
    // Other keys (nom_sjw, data_sjw, ...) do not change the rates.
  }
  // f_clock wins when both clock keys are given. With neither, the clock stays 0, both rates come
  // out as 0 and the text is refused below.
  std::uint64_t clock = 0;
  if (values[kClock])
    clock = *values[kClock];
  else if (values[kClockMhz])
    clock = *values[kClockMhz] * 1000000;
  for (Key k : {kNomBrp, kNomTseg1, kNomTseg2, kDataBrp, kDataTseg1, kDataTseg2})
    if (!values[k]) return std::nullopt;
  FdBitrates rates{rate(clock, *values[kNomBrp], *values[kNomTseg1], *values[kNomTseg2]),
                   rate(clock, *values[kDataBrp], *values[kDataTseg1], *values[kDataTseg2])};
  if (rates.nominal == 0 || rates.data == 0) return std::nullopt;
  return rates;
}

} // namespace q7::vcan
