#pragma once

// Where a bit-field's bits lie, from either way DWARF describes them: the
// bit offset from the start of the enclosing object (DW_AT_data_bit_offset),
// or a storage unit with a bit offset from its most significant bit
// (DW_AT_data_member_location and DW_AT_bit_offset, DWARF 2 and 3).

#include <cstdint>
#include <optional>

namespace q7::elf {

struct BitFieldDescription {
  std::uint64_t bitSize = 0;
  std::uint64_t storageSize = 0;  // DW_AT_byte_size of the member, else the size of its type; 0 when unknown
  std::uint64_t memberOffset = 0; // DW_AT_data_member_location
  std::optional<std::uint64_t> dataBitOffset;
  std::optional<std::int64_t> bitOffset;
  bool littleEndian = true;
  // Bytes of the structure or union that holds the field; 0 when unknown.
  // No unit reaches past them: a write through it would rewrite what lies
  // behind the variable.
  std::uint64_t enclosingSize = 0;
};

struct BitFieldPlacement {
  std::uint64_t offset = 0; // of the unit read to reach the field
  // Position of the field's lowest bit in that unit read as an integer of
  // the file's byte order.
  std::uint16_t shift = 0;
  // The unit's size when it is not the storage size: a packed field that
  // straddles the unit of its type's size, or whose unit would reach past
  // the object, is read through a smaller or larger one. 0 otherwise.
  std::uint8_t unitSize = 0;
  bool fits = true; // false: no unit of 1, 2, 4 or 8 bytes inside the object holds every bit
};

// The storage unit of the type's size at a multiple of that size, when it
// holds the whole field and lies inside the object; otherwise the smallest
// unit of 1, 2, 4 or 8 bytes inside the object that holds all of the field,
// starting at the byte of its first bit, or as near before it as the
// object's end asks.
BitFieldPlacement placeBitField(const BitFieldDescription& field);

} // namespace q7::elf
