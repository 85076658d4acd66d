/*
 * Converts between the bytes an ECU stores and doubles, in either byte order. Reading gathers the
 * bytes into a 64-bit word, then reinterprets it as a float or cuts out the masked field and
 * sign-extends it; writing rounds, checks the range and puts the bits back. Both directions take
 * the field's position from fieldOf, so they agree on where a masked value lies. The mask has no
 * effect on float types.
 */
#include "a2l/RawCodec.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace q7::a2l {

namespace {

// Shifts the most significant byte in first, whichever end it is stored at: bytes 12 34 give
// 0x1234 with msbFirst and 0x3412 without. The caller must have checked that n bytes are there.
std::uint64_t readBytes(std::span<const std::uint8_t> bytes, std::size_t n, bool msbFirst) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = msbFirst ? bytes[i] : bytes[n - 1 - i];
    v = (v << 8) | b;
  }
  return v;
}

// Stores the low n bytes of v and drops the rest.
void writeBytes(std::span<std::uint8_t> bytes, std::size_t n, bool msbFirst, std::uint64_t v) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    if (msbFirst)
      bytes[n - 1 - i] = b;
    else
      bytes[i] = b;
  }
}

// Rounds to binary32 with ties to even. Values beyond the float range are
// handled here, because the plain cast is undefined for them.
float toSingle(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on the value rounds
  // to infinity (the largest float has an odd significand).
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const double magnitude = std::fabs(value);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (std::isfinite(value) && magnitude >= overflow) return value > 0 ? kInf : -kInf;
  // Between the largest float and the halfway point the nearest float is the largest one, so the
  // value is pulled back to it with its sign kept.
  if (std::isfinite(value) && magnitude > kMax) return static_cast<float>(std::copysign(kMax, value));
  return static_cast<float>(value);
}

// The position of a value inside the raw word: its lowest bit and its number of bits.
struct Field {
  unsigned shift = 0;
  unsigned width = 0;
};

// Mask 0x90 gives shift 4 and width 4, the two clear bits between counting too. A zero mask has to
// be caught first, as its trailing zero count of 64 would be an undefined shift.
Field fieldOf(std::size_t n, std::optional<std::uint64_t> bitMask) {
  if (!bitMask || *bitMask == 0) return {0, static_cast<unsigned>(8 * n)};
  const auto shift = static_cast<unsigned>(std::countr_zero(*bitMask));
  return {shift, static_cast<unsigned>(std::bit_width(*bitMask >> shift))};
}

Error codecError(std::string message) { return Error{ErrorCode::invalidArgument, std::move(message)}; }

// "%f" as std::to_string prints it, but independent of the C locale.
std::string fixedSix(double x) {
  // The largest double has 309 digits before the point, so with sign, point and six decimals 400
  // characters suffice and the error code needs no check.
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed, 6);
  return std::string(buffer.data(), result.ptr);
}

} // namespace

namespace {

// The masked field of an integer type, sign-extended for the signed types.
std::uint64_t integerField(DataType type, std::size_t n, std::uint64_t v, std::optional<std::uint64_t> bitMask) {
  const Field field = fieldOf(n, bitMask);
  if (bitMask && *bitMask != 0) v = (v & *bitMask) >> field.shift;
  // A 64-bit field already fills the word and needs no extension.
  if (isSigned(type) && field.width <= 63) {
    // Flipping the sign bit and subtracting it copies it upwards: for width 4, 0xE becomes 6, and
    // 6 - 8 is -2 in two's complement.
    const std::uint64_t m = std::uint64_t{1} << (field.width - 1);
    v = (v ^ m) - m;
  }
  return v;
}

} // namespace

double decodeRaw(DataType type, bool msbFirst, std::span<const std::uint8_t> bytes,
                 std::optional<std::uint64_t> bitMask) {
  const std::size_t n = dataTypeSize(type);
  if (bytes.size() < n) return std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t v = readBytes(bytes, n, msbFirst);
  switch (type) {
  // Float formats return before the mask is looked at.
  case DataType::FLOAT16_IEEE: return halfToDouble(static_cast<std::uint16_t>(v));
  case DataType::FLOAT32_IEEE: return std::bit_cast<float>(static_cast<std::uint32_t>(v));
  case DataType::FLOAT64_IEEE: return std::bit_cast<double>(v);
  default: break;
  }
  const std::uint64_t field = integerField(type, n, v, bitMask);
  // Beyond 2^53 this cast may round; decodeRawInteger keeps the exact bits.
  if (!isSigned(type)) return static_cast<double>(field);
  return static_cast<double>(static_cast<std::int64_t>(field));
}

std::optional<std::uint64_t> decodeRawInteger(DataType type, bool msbFirst, std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint64_t> bitMask) {
  const std::size_t n = dataTypeSize(type);
  if (isFloat(type) || bytes.size() < n) return std::nullopt;
  // Shares integerField with decodeRaw, so both see the same field.
  return integerField(type, n, readBytes(bytes, n, msbFirst), bitMask);
}

Result<void> encodeRaw(DataType type, bool msbFirst, double raw, std::span<std::uint8_t> bytes,
                       std::optional<std::uint64_t> bitMask) {
  const std::size_t n = dataTypeSize(type);
  if (bytes.size() < n) return codecError("buffer too small");
  if (std::isnan(raw) && !isFloat(type)) return codecError("value is not a number");

  switch (type) {
  case DataType::FLOAT64_IEEE: writeBytes(bytes, n, msbFirst, std::bit_cast<std::uint64_t>(raw)); return {};
  case DataType::FLOAT32_IEEE:
    writeBytes(bytes, n, msbFirst, std::bit_cast<std::uint32_t>(toSingle(raw)));
    return {};
  case DataType::FLOAT16_IEEE: writeBytes(bytes, n, msbFirst, doubleToHalf(toSingle(raw))); return {};
  default: break;
  }

  // Halves go away from zero, and rounding comes before the range check: for a UBYTE 255.4 is
  // stored as 255, while 255.5 becomes 256 and is refused. Infinities fail the check as well.
  const double x = std::round(raw);
  const Field field = fieldOf(n, bitMask);
  // Integers compare exactly with powers of two, so x <= 2^k - 1 is x < 2^k.
  const bool inRange = isSigned(type)
                           ? x >= -std::ldexp(1.0, static_cast<int>(field.width) - 1) &&
                                 x < std::ldexp(1.0, static_cast<int>(field.width) - 1)
                           : x >= 0 && x < std::ldexp(1.0, static_cast<int>(field.width));
  if (!inRange)
    return codecError("raw value " + fixedSix(x) + " outside the range of " + dataTypeName(type));

  // These casts are defined only because the range check has passed. Negative values go through
  // int64 to get their two's complement bits.
  std::uint64_t h = isSigned(type) ? static_cast<std::uint64_t>(static_cast<std::int64_t>(x))
                                   : static_cast<std::uint64_t>(x);
  if (!bitMask || *bitMask == 0) {
    // Width 64 is left out because shifting by 64 is undefined.
    if (field.width <= 63) h &= (std::uint64_t{1} << field.width) - 1;
    writeBytes(bytes, n, msbFirst, h);
    return {};
  }
  // Old bits outside the mask are merged back: with mask 0xF0, old value 0xABCD and raw 5, the
  // result is 0xAB5D. The mask also cuts off the upper sign bits of a negative value.
  const std::uint64_t old = readBytes(bytes, n, msbFirst);
  writeBytes(bytes, n, msbFirst, ((h << field.shift) & *bitMask) | (old & ~*bitMask));
  return {};
}

// The fraction is scaled as an integer: 0xC000 has exponent 16 and fraction 0, so 1024 * 2^-9 is
// 2, negated to -2. Exponent 0 covers zero and the subnormals, in steps of 2^-24.
double halfToDouble(std::uint16_t bits) {
  const unsigned e = (bits >> 10) & 0x1F;
  const unsigned f = bits & 0x3FF;
  double value;
  if (e == 0)
    value = std::ldexp(static_cast<double>(f), -24);
  else if (e == 31)
    value = f != 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  else
    value = std::ldexp(static_cast<double>(f + 1024), static_cast<int>(e) - 25);
  return (bits & 0x8000) ? -value : value;
}

std::uint16_t doubleToHalf(double value) {
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isnan(value)) return sign | 0x7E00;
  const double magnitude = std::fabs(value);
  // 65520 lies halfway between the largest half, 65504, and 65536, so it rounds away to infinity.
  if (magnitude >= 65520.0) return sign | 0x7C00;
  // Subnormals count steps of 2^-24. Rounding up to 1024 sets the lowest exponent bit, which is
  // the correct encoding of 2^-14.
  if (magnitude < std::ldexp(1.0, -14))
    return static_cast<std::uint16_t>(sign | static_cast<unsigned>(std::round(std::ldexp(magnitude, 24))));
  int e = 0;
  // frexp returns m in [0.5, 1), so the biased exponent is e + 14: 1.5 gives m 0.75, e 1, f 512
  // and the bits 0x3E00.
  const double m = std::frexp(magnitude, &e);
  const auto f = static_cast<unsigned>(std::round((2 * m - 1) * 1024));
  // The fraction rounded up to the next power of two, so it becomes 0 and the exponent rises by
  // one.
  if (f == 1024) return static_cast<std::uint16_t>(sign | (static_cast<unsigned>(e + 15) << 10));
  return static_cast<std::uint16_t>(sign | (static_cast<unsigned>(e + 14) << 10) | f);
}

} // namespace q7::a2l
