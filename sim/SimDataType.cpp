#include "sim/SimDataType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace q7::sim {

namespace {

bool known(DataType type) { return static_cast<std::uint8_t>(type) <= static_cast<std::uint8_t>(DataType::float64); }

// Rounded half away from zero and clamped to [lo, hi]; NaN gives 0. The clamp
// comes first so the conversion to an integer is always defined.
template <class T>
T saturate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (rounded <= lo) return std::numeric_limits<T>::min();
  if (rounded >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

void storeBytes(std::uint64_t bits, std::size_t size, bool bigEndian, std::uint8_t* out) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
    out[bigEndian ? size - 1 - i : i] = byte;
  }
}

std::uint64_t loadBytes(std::size_t size, bool bigEndian, const std::uint8_t* in) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t byte = in[bigEndian ? size - 1 - i : i];
    bits |= byte << (8 * i);
  }
  return bits;
}

} // namespace

std::size_t typeSize(DataType type) {
  switch (type) {
  case DataType::uword:
  case DataType::sword: return 2;
  case DataType::ulong:
  case DataType::slong:
  case DataType::float32: return 4;
  case DataType::float64: return 8;
  default: return 1;
  }
}

std::string_view a2lTypeName(DataType type) {
  switch (type) {
  case DataType::sbyte: return "SBYTE";
  case DataType::uword: return "UWORD";
  case DataType::sword: return "SWORD";
  case DataType::ulong: return "ULONG";
  case DataType::slong: return "SLONG";
  case DataType::float32: return "FLOAT32_IEEE";
  case DataType::float64: return "FLOAT64_IEEE";
  default: return "UBYTE";
  }
}

bool isFloatType(DataType type) { return type == DataType::float32 || type == DataType::float64; }

void encodeValue(DataType type, double value, bool bigEndian, std::span<std::uint8_t> destination) {
  const std::size_t size = typeSize(type);
  if (!known(type) || destination.size() < size) return;
  std::uint64_t bits = 0;
  switch (type) {
  case DataType::ubyte: bits = saturate<std::uint8_t>(value); break;
  case DataType::sbyte: bits = static_cast<std::uint8_t>(saturate<std::int8_t>(value)); break;
  case DataType::uword: bits = saturate<std::uint16_t>(value); break;
  case DataType::sword: bits = static_cast<std::uint16_t>(saturate<std::int16_t>(value)); break;
  case DataType::ulong: bits = saturate<std::uint32_t>(value); break;
  case DataType::slong: bits = static_cast<std::uint32_t>(saturate<std::int32_t>(value)); break;
  case DataType::float32: bits = std::bit_cast<std::uint32_t>(static_cast<float>(value)); break;
  case DataType::float64: bits = std::bit_cast<std::uint64_t>(value); break;
  }
  storeBytes(bits, size, bigEndian, destination.data());
}

double decodeValue(DataType type, bool bigEndian, std::span<const std::uint8_t> source) {
  const std::size_t size = typeSize(type);
  if (!known(type) || source.size() < size) return 0.0;
  const std::uint64_t bits = loadBytes(size, bigEndian, source.data());
  switch (type) {
  case DataType::ubyte: return static_cast<double>(static_cast<std::uint8_t>(bits));
  case DataType::sbyte: return static_cast<double>(static_cast<std::int8_t>(bits));
  case DataType::uword: return static_cast<double>(static_cast<std::uint16_t>(bits));
  case DataType::sword: return static_cast<double>(static_cast<std::int16_t>(bits));
  case DataType::ulong: return static_cast<double>(static_cast<std::uint32_t>(bits));
  case DataType::slong: return static_cast<double>(static_cast<std::int32_t>(bits));
  case DataType::float32: return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  case DataType::float64: return std::bit_cast<double>(bits);
  }
  return 0.0;
}

} // namespace q7::sim
