#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace q7::sim {

// Raw data types of the simulated memory. The codes are the simulator's own;
// they differ from the A2L reader's enumeration.
enum class DataType : std::uint8_t {
  ubyte = 0,
  sbyte = 1,
  uword = 2,
  sword = 3,
  ulong = 4,
  slong = 5,
  float32 = 6,
  float64 = 7,
};

// Bytes of one value; 1 for an unknown code.
std::size_t typeSize(DataType type);
// "UBYTE" ... "FLOAT64_IEEE"; "UBYTE" for an unknown code.
std::string_view a2lTypeName(DataType type);
bool isFloatType(DataType type);

// Writes the value as the raw type into the first typeSize bytes of the
// destination. Integers are rounded half away from zero and saturated, NaN
// becomes 0. An unknown code or a destination that is too short writes nothing.
void encodeValue(DataType type, double value, bool bigEndian, std::span<std::uint8_t> destination);
// Reads one raw value; 0 for an unknown code or a source that is too short.
double decodeValue(DataType type, bool bigEndian, std::span<const std::uint8_t> source);

} // namespace q7::sim
