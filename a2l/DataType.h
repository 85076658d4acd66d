#pragma once

#include <cstddef>
#include <cstdint>

namespace q7::a2l {

// The A2L data types; any 8-bit value may reach the functions below.
enum class DataType : std::uint8_t {
  UBYTE = 0,
  SBYTE = 1,
  UWORD = 2,
  SWORD = 3,
  ULONG = 4,
  SLONG = 5,
  A_UINT64 = 6,
  A_INT64 = 7,
  FLOAT16_IEEE = 8,
  FLOAT32_IEEE = 9,
  FLOAT64_IEEE = 10,
};

// Byte order of a stored value: MSB_LAST is little endian, MSB_FIRST big endian.
enum class ByteOrder : std::uint8_t {
  MsbLast = 0,
  MsbFirst = 1,
};

std::size_t dataTypeSize(DataType type); // 1 outside the table
bool isSigned(DataType type);            // signed integers only
bool isFloat(DataType type);
const char* dataTypeName(DataType type); // "?" outside the table

} // namespace q7::a2l
