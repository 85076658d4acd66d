/*
 * Answers questions about an A2L data type from one table indexed by the enum value. A value
 * beyond the table finds no row, and each query then returns its own fallback.
 */
#include "a2l/DataType.h"

#include <iterator>

namespace q7::a2l {

namespace {
struct TypeInfo {
  const char* name;
  std::size_t size;
  bool isSigned;
  bool isFloat;
};
// Rows must follow the enum's numbering: value 9 reads the FLOAT32_IEEE row, and 11 is the first
// without one.
constexpr TypeInfo kTypes[] = {
    {"UBYTE", 1, false, false},       {"SBYTE", 1, true, false},
    {"UWORD", 2, false, false},       {"SWORD", 2, true, false},
    {"ULONG", 4, false, false},       {"SLONG", 4, true, false},
    {"A_UINT64", 8, false, false},    {"A_INT64", 8, true, false},
    {"FLOAT16_IEEE", 2, false, true}, {"FLOAT32_IEEE", 4, false, true},
    {"FLOAT64_IEEE", 8, false, true},
};
const TypeInfo* info(DataType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(kTypes) ? &kTypes[index] : nullptr;
}
} // namespace

std::size_t dataTypeSize(DataType type) { return info(type) ? info(type)->size : 1; }
bool isSigned(DataType type) { return info(type) && info(type)->isSigned; }
bool isFloat(DataType type) { return info(type) && info(type)->isFloat; }
const char* dataTypeName(DataType type) { return info(type) ? info(type)->name : "?"; }

} // namespace q7::a2l
