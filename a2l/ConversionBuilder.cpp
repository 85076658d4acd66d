/*
 * Builds a Conversion from a module's COMPU_METHOD by gathering all it refers to into one
 * ConversionSpec. Tables are looked up by name and copied, formulas have their system constants
 * expanded, and Conversion::create then checks and compiles the spec. A failed lookup or expansion
 * ends the build with its error.
 */
#include "a2l/ConversionBuilder.h"

#include <string>

namespace q7::a2l {

namespace {
Error notFound(std::string message) { return Error{ErrorCode::notFound, std::move(message)}; }
} // namespace

Result<Conversion> buildConversion(const Module& module, std::string_view name) {
  if (name.empty() || name == "NO_COMPU_METHOD") return Conversion();

  const CompuMethod* method = module.findCompuMethod(name);
  if (method == nullptr) return notFound("COMPU_METHOD '" + std::string(name) + "' not found");

  ConversionSpec spec;
  spec.type = method->conversionType;
  spec.unit = method->unit;
  spec.format = method->format;
  // Copied whatever the type, because create reads only the fields that belong to the type.
  spec.linear = method->coeffsLinear;
  spec.ratFunc = method->coeffs;

  switch (method->conversionType) {
  case ConversionType::TAB_INTP:
  case ConversionType::TAB_NOINTP: {
    const CompuTab* table = module.findCompuTab(method->compuTabRef);
    if (table == nullptr) return notFound("COMPU_TAB '" + method->compuTabRef + "' not found");
    spec.table = table->pairs;
    spec.defaultNumeric = table->defaultNumeric;
    break;
  }
  case ConversionType::TAB_VERB: {
    const CompuVtab* table = module.findCompuVtab(method->compuTabRef);
    if (table == nullptr) return notFound("COMPU_VTAB '" + method->compuTabRef + "' not found");
    spec.verbal = table->entries;
    spec.defaultText = table->defaultValue;
    break;
  }
  case ConversionType::FORM: {
    // Must happen here: create compiles with an empty set of constants, so a reference left in the
    // text would fail there.
    Result<std::string> formula = expandSystemConstantsIn(method->formula, module.systemConstants);
    if (!formula) return formula.error();
    spec.formula = std::move(formula).value();
    if (!method->formulaInv.empty()) {
      Result<std::string> inverse = expandSystemConstantsIn(method->formulaInv, module.systemConstants);
      if (!inverse) return inverse.error();
      spec.formulaInv = std::move(inverse).value();
    }
    break;
  }
  default: break;
  }
  return Conversion::create(spec);
}

Conversion makeLinearConversion(double a, double b) {
  ConversionSpec spec;
  spec.type = ConversionType::LINEAR;
  spec.linear = {a, b};
  // create has no failing path for LINEAR, so a value is certain to be there.
  return Conversion::create(spec).value();
}

} // namespace q7::a2l
