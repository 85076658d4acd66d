#pragma once

#include "a2l/ConversionType.h"
#include "a2l/Formula.h"
#include "platform/Result.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace q7::a2l {

// The flat, storable description of a conversion between raw and physical
// values. Every field is present whatever the type.
struct ConversionSpec {
  ConversionType type = ConversionType::IDENTICAL;
  std::array<double, 2> linear = {1, 0}; // physical = a * raw + b
  // ASAP2 COEFFS order: raw = (a p^2 + b p + c) / (d p^2 + e p + f), p physical.
  std::array<double, 6> ratFunc = {0, 1, 0, 0, 0, 1};
  std::vector<std::pair<double, double>> table; // (raw input, physical output), any order
  std::optional<double> defaultNumeric;         // TAB_NOINTP: for raw values that hit no point
  std::vector<VerbalRange> verbal;              // TAB_VERB, in table order
  std::string defaultText;                      // TAB_VERB: for raw values in no range
  std::string formula;                          // FORM: physical from raw (X1)
  std::string formulaInv;                       // FORM: raw from physical (X1); empty when none
  std::string unit;                             // for display only
  std::string format;                           // ASAP2 display format such as "%8.3"
};

// The compiled form of a ConversionSpec. Immutable after creation, so one
// Conversion may be used from several threads at once.
class Conversion {
public:
  struct Identity {};
  struct Linear {
    double a = 1;
    double b = 0;
  };
  struct RatFunc {
    double a = 0, b = 1, c = 0, d = 0, e = 0, f = 1;
  };
  struct Table {
    bool interpolate = false;
    std::vector<std::pair<double, double>> points; // sorted by input, then output; never empty
    double defaultValue = 0;
    bool hasDefault = false;
  };
  struct Verbal {
    std::vector<VerbalRange> ranges;
    std::string defaultText;
  };
  struct FormulaPair {
    Formula formula;
    std::optional<Formula> inverse;
  };
  using Evaluator = std::variant<Identity, Linear, RatFunc, Table, Verbal, FormulaPair>;

  // The identity, with a default spec.
  Conversion() = default;

  static Result<Conversion> create(const ConversionSpec& spec);

  // Never fails; an undefined result is NaN.
  double toPhysical(double raw) const;
  Result<double> toRaw(double physical) const;
  // The raw value (the range's min) that a verbal table entry's text stands for.
  Result<double> parseVerbal(std::string_view text) const;
  // The bare value text, without the unit: verbal text, or the physical value
  // as formatPhysical writes it with the decimals of the description's format.
  std::string format(double raw) const;
  std::optional<std::string> verbalText(double raw) const;

  Evaluator evaluator;
  ConversionSpec spec;
};

// A physical value as text, independent of the C locale: printf's "%.*f"
// with the decimals, else "%g", except that an integral value of magnitude
// below 2^53 keeps all its digits ("%.0f": 1234380, not 1.23438e+06). Cut to
// 63 characters.
std::string formatPhysical(double value, std::optional<int> decimals = std::nullopt);

// Piecewise-linear interpolation over points sorted ascending by the key looked
// up: the input when byInput, else the output. Clamps at both ends.
double interpolate(const std::vector<std::pair<double, double>>& points, double x, bool byInput);

} // namespace q7::a2l
