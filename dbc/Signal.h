#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace q7::dbc {

// How the raw bits of a signal are read.
enum class ValueType : std::uint8_t {
  Unsigned = 0,
  Signed = 1, // two's complement of the signal's length
  Float = 2,  // IEEE 754 single, 32-bit signals only
  Double = 3, // IEEE 754 double, 64-bit signals only
};

enum class MuxKind : std::uint8_t {
  None = 0,
  Multiplexor = 1, // "M"
  Multiplexed = 2, // "m<value>"; present only while the multiplexor holds muxValue
};

struct ValueDescription {
  std::int64_t value = 0; // the raw value described
  std::string text;
};

// 512 payload bits (64 bytes), bit b in word b / 32 at position b % 32.
using SignalBitMask = std::array<std::uint32_t, 16>;

// One signal of a message. A payload bit b is bit (b % 8) of byte (b / 8).
// The codec members walk the signal's bits from most to least significant:
// Intel from startBit + length - 1 down to startBit; Motorola from startBit
// downwards within a byte and from bit 0 of a byte on to bit 7 of the next.
struct Signal {
  std::string name;
  std::uint16_t startBit = 0; // Intel: least, Motorola: most significant bit
  std::uint16_t length = 1;   // 1 to 64 bits
  bool motorola = false;      // big endian
  ValueType valueType = ValueType::Unsigned;
  double factor = 1.0; // physical = raw * factor + offset
  double offset = 0.0;
  double minimum = 0.0; // both 0: the file gives no range
  double maximum = 0.0;
  std::string unit;
  std::vector<std::string> receivers;
  MuxKind muxKind = MuxKind::None;
  std::uint32_t muxValue = 0;
  std::string comment;
  std::vector<ValueDescription> valueDescriptions; // file order, repeats kept

  // The payload length that holds every bit of the signal.
  std::size_t bytesNeeded() const;
  // The signal's bits, most significant first, not sign-extended; bits beyond
  // the end of the frame read as 0.
  std::uint64_t rawBits(std::span<const std::uint8_t> frame) const;
  // Writes the low `length` bits of raw; other bits of the frame stay, bits
  // beyond its end are skipped.
  void insertRaw(std::uint64_t raw, std::span<std::uint8_t> frame) const;
  // The raw value as a number of the signal's value type, unscaled.
  double decode(std::span<const std::uint8_t> frame) const;
  // The same for raw bits taken from a frame by other means.
  double decodeRawBits(std::uint64_t raw) const {
    if (length == 0) return 0.0;
    switch (valueType) {
    case ValueType::Float:
      return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
    case ValueType::Double:
      return std::bit_cast<double>(raw);
    case ValueType::Signed:
      if (length < 64 && ((raw >> (length - 1)) & 1u)) raw |= ~std::uint64_t{0} << length;
      return static_cast<double>(static_cast<std::int64_t>(raw));
    case ValueType::Unsigned:
      break;
    }
    return static_cast<double>(raw);
  }
  std::pair<double, double> rawRange() const;
  // (minimum, maximum) as given, or the scaled raw range when both are 0.
  std::pair<double, double> physicalRange() const;
  // The raw bits for a physical value: rounded and clamped to the raw range
  // for integer signals, the IEEE bit pattern for Float and Double.
  std::uint64_t toRaw(double physical) const;
};

// Raises bytes to the payload length the bit range needs, when that is larger.
void addByteSpan(std::uint16_t startBit, std::uint16_t length, bool motorola, std::size_t& bytes);

// The payload bits a signal occupies; walk bits above 511 are left out.
SignalBitMask signalBitMask(const Signal& signal);

} // namespace q7::dbc
