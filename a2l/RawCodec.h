#pragma once

#include "a2l/DataType.h"
#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <span>

namespace q7::a2l {

// Raw values are what the ECU stores, before any conversion. `msbFirst` is the
// ASAP2 MSB_FIRST byte order (big endian). A bit mask that is absent or 0
// selects the whole value; otherwise the field spans from the mask's lowest to
// its highest set bit, gaps included.

// Reads the first dataTypeSize(type) bytes; NaN when the span is shorter.
double decodeRaw(DataType type, bool msbFirst, std::span<const std::uint8_t> bytes,
                 std::optional<std::uint64_t> bitMask = std::nullopt);

// The exact integer of an integer type, as decodeRaw reads it, in 64 bits
// (two's complement for the signed types): a double holds integers only up
// to 2^53. Empty for the float types and a span that is too short.
std::optional<std::uint64_t> decodeRawInteger(DataType type, bool msbFirst, std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint64_t> bitMask = std::nullopt);

// Writes the first dataTypeSize(type) bytes. With a non-zero mask the span must
// hold the current memory contents: bits outside the mask are kept. Nothing is
// written on failure.
Result<void> encodeRaw(DataType type, bool msbFirst, double raw, std::span<std::uint8_t> bytes,
                       std::optional<std::uint64_t> bitMask = std::nullopt);

double halfToDouble(std::uint16_t bits);
// `value` must already be rounded to single precision; rounds halfway cases
// away from zero.
std::uint16_t doubleToHalf(double value);

} // namespace q7::a2l
