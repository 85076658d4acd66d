#pragma once

// The lower and upper limits an A2L object may be written with: within what
// its raw value can hold (the data type, a bit-field's width, a boolean's two
// values), through its conversion, and always finite, since a reader takes
// "inf" for no number at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "a2l/Model.h"
#include "elf/A2lNames.h"
#include "elf/DebugInfo.h"

namespace q7::elf2a2l {

// The largest magnitude written: the largest double whose "%.10g" text still
// reads back as a finite number (the largest double itself rounds up to
// 1.797693135e+308, which does not).
inline constexpr double kLargestLimit = 1.797693134e308;

struct Limits {
  double lower = 0;
  double upper = 0;

  bool operator==(const Limits&) const = default;
};

// The raw values of a scalar of this type and A2L data type: the data type's
// range, 0..1 for a boolean, and for a bit-field (mask not 0) the values its
// width holds, signed when the data type is signed. `type` may be null.
Limits rawLimits(const elf::TypeInfo* type, const A2lDataType& dataType, std::uint64_t bitMask);

// The limits of an enumeration without conversion: its smallest and largest
// enumerator, within `raw`; none for other types and for an enumeration
// without enumerators. `type` may be null.
std::optional<Limits> enumerationLimits(const elf::TypeInfo* type, Limits raw);

// factor * raw + offset at both ends, in order, finite.
Limits linearLimits(Limits raw, double factor, double offset);

// Each limit moved into `range`, then made finite; NaN becomes 0.
Limits clipLimits(Limits limits, Limits range);
double finiteLimit(double value);

// The physical range of the raw range through the module's COMPU_METHOD of
// that name: for no method, IDENTICAL, TAB_VERB (whose limits are raw
// values) and LINEAR; none for conversions whose range cannot be told from
// their ends.
std::optional<Limits> conversionLimits(Limits raw, const a2l::Module* module, std::string_view conversion);
// Limits through the conversion are raw values: no method, IDENTICAL, TAB_VERB.
bool keepsRawValues(const a2l::Module* module, std::string_view conversion);

// The text of a limit of a scalar of this data type: exact where the limit is
// a raw value (`raw`), as a2l::formatA2lLimit writes it.
std::string limitText(double value, const A2lDataType& dataType, bool raw);

} // namespace q7::elf2a2l
