/*
 * Converts signals between payload bytes and numbers, and works out which bytes, bits and value
 * ranges a signal covers. One bit walk serves both byte orders, so the mask, read and write
 * routines differ in what they do at a visited bit. Reading gathers the raw bits and hands them to
 * decodeRawBits; writing goes from a physical value through toRaw to insertRaw. toRaw and
 * physicalRange apply factor and offset, while decode returns the unscaled number.
 */
#include "dbc/Signal.h"

#include <bit>
#include <cmath>
#include <limits>

namespace q7::dbc {

namespace {

// Next bit of a Motorola walk: downwards within a byte, from bit 0 of a byte
// to bit 7 of the following byte.
constexpr std::uint32_t nextMotorolaBit(std::uint32_t bit) { return (bit % 8 != 0) ? bit - 1 : bit + 15; }

// Calls visit(bit, position) for each bit of the walk, most significant first.
template <class Visit>
void walkBits(std::uint16_t startBit, std::uint16_t length, bool motorola, Visit&& visit) {
  if (motorola) {
    std::uint32_t bit = startBit;
    for (std::uint32_t i = 0; i < length; ++i) {
      visit(bit, i);
      bit = nextMotorolaBit(bit);
    }
  } else {
    // Intel start 4, length 8 visits bits 11 down to 4. With start 0 and length 0 the subtraction
    // wraps, but the loop then visits nothing.
    std::uint32_t bit = std::uint32_t(startBit) + length - 1;
    for (std::uint32_t i = 0; i < length; ++i, --bit) visit(bit, i);
  }
}

std::uint64_t lowBitsMask(std::uint16_t length) {
  // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
  return length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
}

// Rounds to the nearest single as IEEE arithmetic does, without the
// out-of-range conversion: beyond the largest single by half a unit or more
// gives an infinity.
float toSingle(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  const double halfUnit = std::ldexp(1.0, 103); // half the spacing of singles at the top
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) <= kLargest) return static_cast<float>(value);
  // Singles at the top lie 2^104 apart: an excess below 2^103 goes back to the largest single, a
  // tie at exactly 2^103 to infinity.
  const float edge = std::fabs(value) - kLargest < halfUnit ? std::numeric_limits<float>::max()
                                                            : std::numeric_limits<float>::infinity();
  return value < 0 ? -edge : edge;
}

} // namespace

void addByteSpan(std::uint16_t startBit, std::uint16_t length, bool motorola, std::size_t& bytes) {
  if (length == 0) return;
  std::size_t needed = 0;
  if (motorola) {
    // Start 3, length 8 visits bits 3 to 0 and 15 to 12, so 2 bytes are needed.
    walkBits(startBit, length, true, [&](std::uint32_t bit, std::uint32_t) {
      if (bit / 8 + 1 > needed) needed = bit / 8 + 1;
    });
  } else {
    needed = (std::size_t(startBit) + length - 1) / 8 + 1;
  }
  if (needed > bytes) bytes = needed;
}

std::size_t Signal::bytesNeeded() const {
  std::size_t bytes = 0;
  addByteSpan(startBit, length, motorola, bytes);
  return bytes;
}

SignalBitMask signalBitMask(const Signal& signal) {
  SignalBitMask mask{};
  walkBits(signal.startBit, signal.length, signal.motorola, [&](std::uint32_t bit, std::uint32_t) {
    // A Motorola walk goes from bit 504 on to bit 519, which would index past the 16 words.
    if (bit <= 511) mask[bit / 32] |= std::uint32_t{1} << (bit % 32);
  });
  return mask;
}

std::uint64_t Signal::rawBits(std::span<const std::uint8_t> frame) const {
  std::uint64_t raw = 0;
  const std::size_t size = frame.size();
  const std::uint8_t* bytes = frame.data();
  walkBits(startBit, length, motorola, [&](std::uint32_t bit, std::uint32_t) {
    const std::size_t byte = bit / 8;
    const std::uint64_t value = byte < size ? (bytes[byte] >> (bit % 8)) & 1u : 0u;
    // Intel start 4, length 8 on the bytes 0x34 0x12 takes 2 from the second byte, then 3 from the
    // first: 0x23.
    raw = (raw << 1) | value;
  });
  return raw;
}

void Signal::insertRaw(std::uint64_t raw, std::span<std::uint8_t> frame) const {
  const std::size_t size = frame.size();
  std::uint8_t* bytes = frame.data();
  walkBits(startBit, length, motorola, [&](std::uint32_t bit, std::uint32_t position) {
    const std::size_t byte = bit / 8;
    if (byte >= size) return;
    const auto bitMask = static_cast<std::uint8_t>(1u << (bit % 8));
    // Position 0 is the signal's top bit, hence the reversed shift. Zeros are written too, so that
    // an old 1 in the frame is cleared.
    if ((raw >> (length - 1 - position)) & 1u)
      bytes[byte] |= bitMask;
    else
      bytes[byte] &= static_cast<std::uint8_t>(~bitMask);
  });
}

double Signal::decode(std::span<const std::uint8_t> frame) const { return decodeRawBits(rawBits(frame)); }

std::pair<double, double> Signal::rawRange() const {
  switch (valueType) {
  case ValueType::Float: {
    const double largest = std::numeric_limits<float>::max();
    return {-largest, largest};
  }
  case ValueType::Double: {
    const double largest = std::numeric_limits<double>::max();
    return {-largest, largest};
  }
  case ValueType::Signed: {
    const double half = std::ldexp(1.0, length - 1);
    return {-half, half - 1.0};
  }
  case ValueType::Unsigned:
    break;
  }
  return {0.0, std::ldexp(1.0, length) - 1.0};
}

std::pair<double, double> Signal::physicalRange() const {
  // A NaN compares unequal to 0, so it counts as a given range.
  if (minimum != 0.0 || maximum != 0.0) return {minimum, maximum};
  const auto [lo, hi] = rawRange();
  const double a = lo * factor + offset;
  const double b = hi * factor + offset;
  // A negative factor swaps the ends: raw 0 to 255 with factor -0.5 and offset 10 gives 10 and
  // -117.5.
  return a <= b ? std::pair{a, b} : std::pair{b, a};
}

std::uint64_t Signal::toRaw(double physical) const {
  // A factor of 0 cannot be inverted and gives raw 0. Physical 25.3 with factor 0.5 and offset -40
  // gives 130.6, which an unsigned 8-bit signal rounds to 131.
  const double r = factor != 0.0 ? (physical - offset) / factor : 0.0;
  if (valueType == ValueType::Float) return std::bit_cast<std::uint32_t>(toSingle(r));
  if (valueType == ValueType::Double) return std::bit_cast<std::uint64_t>(r);

  if (length == 0) return 0;
  const std::uint64_t mask = lowBitsMask(length);
  // A NaN has no nearest integer; it is sent as raw 0.
  const double rounded = std::isnan(r) ? 0.0 : std::round(r);
  if (valueType == ValueType::Signed) {
    const double half = std::ldexp(1.0, length - 1);
    // The limits are built from integers because a double cannot hold 2^63 - 1. Clamping comes
    // before the cast, since converting an out-of-range double is undefined.
    const auto highest = static_cast<std::int64_t>((std::uint64_t{1} << (length - 1)) - 1);
    const std::int64_t lowest = -highest - 1;
    std::int64_t value;
    if (rounded >= half - 1.0)
      value = highest;
    else if (rounded <= -half)
      value = lowest;
    else
      value = static_cast<std::int64_t>(rounded);
    // The mask cuts the sign extension off: -1 in 8 bits becomes 0xFF.
    return static_cast<std::uint64_t>(value) & mask;
  }
  const double top = std::ldexp(1.0, length) - 1.0;
  if (rounded >= top) return mask;
  if (rounded <= 0.0) return 0;
  return static_cast<std::uint64_t>(rounded) & mask;
}

} // namespace q7::dbc
