/*
 * Maps ELF scalar types to A2L data types and turns names, numbers and strings into A2L text. Type
 * lookups end in one constant table: a2lDataTypeOf picks an entry by kind, encoding and size,
 * a2lTypeName copies it, and a2lDataTypeNamed finds it by keyword. sanitizeIdentifier and
 * isIdentifier share one byte test so that they agree on what an identifier is. Most number and
 * string formatting is passed on to the a2l text writer.
 */
#include "elf/A2lNames.h"

#include "a2l/A2lTextWriter.h"
#include "elf/DwarfConstants.h"
#include "platform/GlobMatch.h"

#include <algorithm>
#include <cstdio>

namespace q7::elf2a2l {
namespace {

constexpr A2lDataType kUbyte{"UBYTE", 0, 255, false};
constexpr A2lDataType kSbyte{"SBYTE", -128, 127, false};
constexpr A2lDataType kUword{"UWORD", 0, 65535, false};
constexpr A2lDataType kSword{"SWORD", -32768, 32767, false};
constexpr A2lDataType kUlong{"ULONG", 0, 4294967295.0, false};
constexpr A2lDataType kSlong{"SLONG", -2147483648.0, 2147483647.0, false};
// A double cannot hold 2^64 - 1, so the upper end is 2^64, one above the largest value; A_INT64
// likewise ends at 2^63. Converting these ends back to an integer of that width would overflow.
constexpr A2lDataType kUint64{"A_UINT64", 0, 18446744073709551616.0, false};
constexpr A2lDataType kInt64{"A_INT64", -9223372036854775808.0, 9223372036854775808.0, false};
constexpr A2lDataType kFloat16{"FLOAT16_IEEE", -65504, 65504, true};
constexpr A2lDataType kFloat32{"FLOAT32_IEEE", -3.4e38, 3.4e38, true};
constexpr A2lDataType kFloat64{"FLOAT64_IEEE", -1.7e308, 1.7e308, true};

// Null for a size without an integer type, such as 3 or 16 bytes.
const A2lDataType* integer(bool isSigned, std::uint64_t size) {
  switch (size) {
  case 1: return isSigned ? &kSbyte : &kUbyte;
  case 2: return isSigned ? &kSword : &kUword;
  case 4: return isSigned ? &kSlong : &kUlong;
  case 8: return isSigned ? &kInt64 : &kUint64;
  default: return nullptr;
  }
}

// Compares ASCII ranges directly, so the result does not depend on the locale. Dots and brackets
// count as identifier bytes, so "m[1].x" passes as it stands.
bool isIdentifierByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '[' ||
         c == ']';
}

} // namespace

// Typedefs and qualified types give null like structures do, since links are not followed here:
// resolve the type before the call. The pointer leads to a constant entry and stays valid for the
// whole program.
const A2lDataType* a2lDataTypeOf(const elf::TypeInfo& type, std::uint64_t size) {
  using namespace elf::dwarf;
  switch (type.kind) {
  case elf::TypeKind::base:
    switch (type.encoding) {
    case DW_ATE_float:
      // long double (10, 12 or 16 bytes) and __float128 have no A2L form.
      if (size == 2) return &kFloat16;
      if (size == 4) return &kFloat32;
      if (size == 8) return &kFloat64;
      return nullptr;
    case DW_ATE_signed:
    case DW_ATE_signed_char: return integer(true, size);
    case DW_ATE_unsigned:
    case DW_ATE_unsigned_char:
    case DW_ATE_boolean:
    case DW_ATE_UTF: // char16_t, char32_t
      return integer(false, size);
    // Complex numbers, fixed-point and decimal types are no integers: read
    // as one, 3+0i would show as 1077936128.
    default: return nullptr;
    }
  case elf::TypeKind::enumeration:
    // One negative enumerator makes the whole type signed: in one byte, {-1, 0, 1} gives SBYTE and
    // {0, 200} gives UBYTE. Without enumerators it is unsigned.
    return integer(std::any_of(type.enumerators.begin(), type.enumerators.end(),
                               [](const elf::Enumerator& e) { return e.value < 0; }),
                   size);
  case elf::TypeKind::pointer: return integer(false, size);
  default: return nullptr;
  }
}

bool isBoolean(const elf::TypeInfo& type) { return type.kind == elf::TypeKind::base && type.encoding == elf::dwarf::DW_ATE_boolean; }

const std::vector<elf::Enumerator>* verbalEntries(const elf::TypeInfo& type) {
  // Static, so the returned pointer outlives the call. For an enumeration the pointer leads into
  // `type` itself and lasts only as long as its enumerator list stays unchanged.
  static const std::vector<elf::Enumerator> kBoolean = {{0, "false"}, {1, "true"}};
  if (type.kind == elf::TypeKind::enumeration) return type.enumerators.empty() ? nullptr : &type.enumerators;
  return isBoolean(type) ? &kBoolean : nullptr;
}

const A2lDataType* a2lDataTypeNamed(std::string_view keyword) {
  for (const A2lDataType* type : {&kUbyte, &kSbyte, &kUword, &kSword, &kUlong, &kSlong, &kUint64, &kInt64, &kFloat16,
                                  &kFloat32, &kFloat64})
    if (keyword == type->keyword) return type;
  return nullptr;
}

std::optional<A2lDataType> a2lTypeName(const elf::TypeInfo& type, std::uint64_t size) {
  const A2lDataType* known = a2lDataTypeOf(type, size);
  return known ? std::optional<A2lDataType>(*known) : std::nullopt;
}

std::optional<A2lDataType> a2lTypeOf(const elf::TypeInfo& type, std::uint64_t size) { return a2lTypeName(type, size); }

std::string formatNumber(double value) { return a2l::formatA2lNumber(value); }

std::string formatHex(std::uint64_t value, unsigned digits) { return a2l::formatA2lHex(value, digits); }

std::string formatAddress(std::uint64_t value) { return formatHex(value, 8); }

std::string a2lIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Each colon gives its own underscore, hence two for "::". A closing bracket is dropped, so
    // "m[1][2]" becomes "m_1_2" without a trailing underscore. Other bytes pass unchanged; making
    // them valid is left to sanitizeIdentifier.
    if (c == '[' || c == ':') {
      out += '_';
    } else if (c != ']') {
      out += c;
    }
  }
  return out;
}

std::string sanitizeIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // Works byte by byte, so a two-byte UTF-8 character becomes two underscores.
  for (char c : text) out += isIdentifierByte(static_cast<unsigned char>(c)) ? c : '_';
  if (out.empty()) return "_";
  // Must follow the empty check, which makes out[0] valid. An identifier may not start with a
  // digit: "1 a" becomes "1_a" and then "_1_a". The extra byte reserved above is for this
  // insertion.
  if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

bool isIdentifier(std::string_view text) {
  // These are the two cases sanitizeIdentifier repairs beyond single bytes; a rule added there is
  // needed here too.
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return isIdentifierByte(static_cast<unsigned char>(c)); });
}

bool globMatch(std::string_view pattern, std::string_view text) { return platform::globMatch(pattern, text); }

std::string quoteString(std::string_view text) { return a2l::quoteA2lText(text); }

std::string quoteText(std::string_view text) { return quoteString(text); }

bool sameDataType(std::string_view written, std::string_view expected, const elf::TypeInfo* type) {
  if (written == expected) return true;
  const bool enumeration = type && type->kind == elf::TypeKind::enumeration;
  // Only the first letter may differ: "UBYTE" matches "SBYTE", but not "UWORD". The empty check
  // comes first because substr(1) throws on an empty view.
  return enumeration && !written.empty() && written.size() == expected.size() && written.substr(1) == expected.substr(1);
}

} // namespace q7::elf2a2l
