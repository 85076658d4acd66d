#pragma once

// A2L vocabulary for what the DWARF reader knows of a scalar (data type,
// identifier) and the text forms A2L needs for numbers, hexadecimal values
// and strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf/DebugInfo.h"

namespace q7::elf2a2l {

struct A2lDataType {
  const char* keyword = nullptr;
  double lower = 0;
  double upper = 0;
  bool isFloat = false;
};

// A base type of boolean encoding (C's _Bool, C++'s bool).
bool isBoolean(const elf::TypeInfo& type);
// The verbal table of a scalar of this type, as the generator and the studio
// write it: an enumeration's enumerators in their order, or "false" and
// "true" for a boolean; null for any other type and for an enumeration
// without enumerators.
const std::vector<elf::Enumerator>* verbalEntries(const elf::TypeInfo& type);

// `size` is the scalar's byte size as flattening gives it.
std::optional<A2lDataType> a2lTypeName(const elf::TypeInfo& type, std::uint64_t size);
std::optional<A2lDataType> a2lTypeOf(const elf::TypeInfo& type, std::uint64_t size);
// The same as one of the eleven constant entries, for tables that keep a pointer
// rather than a copy; null where a2lTypeName gives none.
const A2lDataType* a2lDataTypeOf(const elf::TypeInfo& type, std::uint64_t size);
// The constant entry of that keyword ("ULONG"), or null for none.
const A2lDataType* a2lDataTypeNamed(std::string_view keyword);
// Whether an A2L object written with data type `written` still matches the
// `expected` one of its ELF type (may be null). An enumeration's signedness
// follows its enumerators, which a changed compiler or a new negative value
// may flip, so "UBYTE" and "SBYTE" both serve one.
bool sameDataType(std::string_view written, std::string_view expected, const elf::TypeInfo* type);

std::string formatNumber(double value); // "%.10g"
std::string formatHex(std::uint64_t value, unsigned digits);
std::string formatAddress(std::uint64_t value); // "0x%08llX"
// "m[1][2].x" -> "m_1_2.x"; a static of a function "step::n" -> "step__n".
std::string a2lIdentifier(std::string_view name);
std::string sanitizeIdentifier(std::string_view text);
// The text is what sanitizeIdentifier makes of it.
bool isIdentifier(std::string_view text);
// Whole-text match of a name: "*" any run (also none), "?" one character,
// the rest literally and case-sensitively; no escapes. A "*" in the text is
// a character like any other, which only the pattern's "*" or "?" matches.
// The matcher of the generator's variable patterns and the studio's rules
// and --add patterns (platform::globMatch). Needs no allocation.
bool globMatch(std::string_view pattern, std::string_view text);

std::string quoteString(std::string_view text);
std::string quoteText(std::string_view text);

} // namespace q7::elf2a2l
