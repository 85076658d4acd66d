#pragma once

// The optional parameters of an A2L object block that say how much it
// covers and in which byte order, read from the block's text: the object
// index keeps only the tokens an update rewrites.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a2l/A2lObjectIndex.h"
#include "a2l/DataType.h"
#include "a2l/Model.h"
#include "elf/DebugInfo.h"

namespace q7::studio {

// "MSB_FIRST" or "MSB_LAST".
const char* byteOrderName(a2l::ByteOrder order);

struct ObjectOptions {
  std::vector<std::uint64_t> matrixDim; // MATRIX_DIM, as written
  std::optional<std::uint64_t> number;    // NUMBER of a CHARACTERISTIC
  std::optional<std::uint64_t> arraySize; // ARRAY_SIZE of a MEASUREMENT
  std::optional<std::string> byteOrder;   // BYTE_ORDER: MSB_FIRST, MSB_LAST, ...

  // The elements the object covers: MATRIX_DIM's product, else NUMBER or
  // ARRAY_SIZE, else 1.
  std::uint64_t elements() const;
};

// The options at the object's own level, after its fixed parameters (those
// in blocks inside it, as an IF_DATA's, are not the object's).
ObjectOptions readObjectOptions(std::string_view text, const a2l::A2lObjectEntry& entry);

// What an object describes as the variable's whole type, for a variable that
// is not one scalar (an array, a structure): "VAL_BLK SWORD 4x4",
// "VALUE ULONG", "MEASUREMENT UWORD 8". `known` is false for objects whose
// size depends on more than their own block (CURVE, MAP, AXIS_PTS, ...).
struct ObjectShape {
  bool known = false;
  std::string text;
  std::string elementType; // A2L data type keyword of one element
  std::uint64_t elements = 1;
  std::uint64_t bytes = 0;
  bool bytesOnly = false; // ASCII: compared by its bytes alone
};
ObjectShape objectShape(std::string_view text, const a2l::A2lObjectEntry& entry, const a2l::Module* module);

// Whether the object still describes the variable of this type: element
// type and count, or for an ASCII string or a structure the bytes. The ELF's
// side of the note when it does not: "float[8][8]".
struct WholeFit {
  bool fits = true;
  std::string elfType;
};
WholeFit wholeVariableFit(const ObjectShape& shape, const elf::DebugInfo& info, std::int32_t type);

} // namespace q7::studio
