/*
 * Derives limits in stages: rawLimits gives the range the raw value can hold, then
 * enumerationLimits cuts the enumerators to it or conversionLimits carries it through a
 * COMPU_METHOD. Both paths end in finiteLimit, so neither yields an infinity or NaN. The functions
 * share no state, and limitText writes a finished limit as text.
 */
#include "elf/A2lLimits.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "a2l/A2lTextWriter.h"

namespace q7::elf2a2l {

Limits rawLimits(const elf::TypeInfo* type, const A2lDataType& dataType, std::uint64_t bitMask) {
  Limits raw{dataType.lower, dataType.upper};
  if (type && isBoolean(*type)) raw = {0, 1};
  const int width = std::popcount(bitMask);
  // Mask 0 means no bit-field, and 64 bits cannot narrow any of the types. Only the number of set
  // bits counts, not their position.
  if (width > 0 && width < 64 && !dataType.isFloat) {
    // A field of a signed type holds two's complement values of its width.
    const bool isSigned = dataType.lower < 0;
    // Mask 0x1C has three bits: 0..7 for an unsigned type, -4..3 for a signed one.
    const Limits field = isSigned ? Limits{-std::ldexp(1.0, width - 1), std::ldexp(1.0, width - 1) - 1}
                                  : Limits{0, std::ldexp(1.0, width) - 1};
    // Intersecting rather than replacing keeps a boolean in a three-bit field at 0..1.
    raw = {std::max(raw.lower, field.lower), std::min(raw.upper, field.upper)};
  }
  return raw;
}

std::optional<Limits> enumerationLimits(const elf::TypeInfo* type, Limits raw) {
  if (!type || type->kind != elf::TypeKind::enumeration || type->enumerators.empty()) return std::nullopt;
  const auto [low, high] = std::minmax_element(type->enumerators.begin(), type->enumerators.end(),
                                               [](const elf::Enumerator& a, const elf::Enumerator& b) { return a.value < b.value; });
  return clipLimits({static_cast<double>(low->value), static_cast<double>(high->value)}, raw);
}

double finiteLimit(double value) {
  // Tested first because std::clamp hands a NaN back unchanged.
  if (std::isnan(value)) return 0;
  return std::clamp(value, -kLargestLimit, kLargestLimit);
}

Limits linearLimits(Limits raw, double factor, double offset) {
  Limits out{finiteLimit(raw.lower * factor + offset), finiteLimit(raw.upper * factor + offset)};
  // A negative factor reverses the ends: raw 0..255 with factor -0.5 and offset 10 gives 10 and
  // -117.5, stored as -117.5..10.
  if (out.lower > out.upper) std::swap(out.lower, out.upper);
  return out;
}

Limits clipLimits(Limits limits, Limits range) {
  const auto clip = [&](double value) {
    if (!std::isnan(value)) value = std::clamp(value, range.lower, range.upper);
    return finiteLimit(value);
  };
  return {clip(limits.lower), clip(limits.upper)};
}

std::optional<Limits> conversionLimits(Limits raw, const a2l::Module* module, std::string_view conversion) {
  // Factor 1 and offset 0 keep the values; the call only makes them finite.
  if (keepsRawValues(module, conversion)) return linearLimits(raw, 1, 0);
  const a2l::CompuMethod* method = module ? module->findCompuMethod(conversion) : nullptr;
  if (method && method->conversionType == a2l::ConversionType::LINEAR)
    return linearLimits(raw, method->coeffsLinear[0], method->coeffsLinear[1]);
  // Also reached when the module is null or has no method of that name.
  return std::nullopt;
}

bool keepsRawValues(const a2l::Module* module, std::string_view conversion) {
  if (conversion.empty() || conversion == "NO_COMPU_METHOD") return true;
  const a2l::CompuMethod* method = module ? module->findCompuMethod(conversion) : nullptr;
  return method && (method->conversionType == a2l::ConversionType::IDENTICAL ||
                    method->conversionType == a2l::ConversionType::TAB_VERB);
}

std::string limitText(double value, const A2lDataType& dataType, bool raw) {
  return a2l::formatA2lLimit(value, raw && dataType.keyword ? dataType.keyword : "");
}

} // namespace q7::elf2a2l
