/*
 * Converts between raw and physical values and writes physical values as text. Conversion::create
 * turns a ConversionSpec into one alternative of the evaluator variant, checking tables and
 * compiling formulas there, so that the later calls only have to ask which alternative is held. An
 * alternative that toPhysical and toRaw do not handle passes the value through unchanged. format
 * and verbalText share one lookup for table texts, and format falls back to the number when that
 * finds none.
 */
#include "a2l/Conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/NumberFormat.h"

namespace q7::a2l {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Display texts are cut to this many characters.
constexpr std::size_t kMaxTextLength = 63;

// The decimals that an ASAP2 format such as "%8.3" asks for: the number after
// its first '.', read the way atoi reads it; nullopt when "%g" applies.
std::optional<int> formatDecimals(std::string_view format) {
  const std::size_t dot = format.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t i = dot + 1;
  while (i < format.size() && (format[i] == ' ' || (format[i] >= '\t' && format[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < format.size() && (format[i] == '+' || format[i] == '-')) negative = format[i++] == '-';
  // Without digits the value stays 0, so "%8." asks for no decimals, while "%8.3" gives 3.
  long value = 0;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    value = value * 10 + (format[i] - '0');
    if (value > 15) return std::nullopt; // also keeps long digit strings from overflowing
  }
  // A negative count falls back to the general format, but "-0" still means 0 decimals.
  if (negative && value != 0) return std::nullopt;
  return static_cast<int>(value);
}

// The first matching range in table order wins where ranges overlap. NaN lies in no range and gets
// the default text, and an empty default counts as none. The pointer refers into the given table
// and is valid only as long as that is.
const std::string* verbalTextOf(const Conversion::Verbal& verbal, double raw) {
  for (const VerbalRange& range : verbal.ranges)
    if (range.min <= raw && raw <= range.max) return &range.text;
  if (!verbal.defaultText.empty()) return &verbal.defaultText;
  return nullptr;
}

} // namespace

std::string formatPhysical(double value, std::optional<int> decimals) {
  // Doubles hold every integer below 2^53 exactly, so all its digits mean
  // something; "%g" would keep six of a counter's.
  constexpr double kExactIntegers = 9007199254740992.0;
  // NaN fails both comparisons and infinity the first, so neither is treated as an integer.
  const bool exactInteger = std::abs(value) < kExactIntegers && std::trunc(value) == value;
  if (!decimals && exactInteger) decimals = 0;
  // The largest double has 309 digits before the point; with sign, point and the 15 decimals that
  // formatDecimals allows at most, that makes 326 characters.
  char buffer[400];
  char* end = decimals ? platform::formatFixed(buffer, buffer + sizeof buffer, value, *decimals)
                       : platform::formatGeneral(buffer, buffer + sizeof buffer, value, 6);
  // A null end is turned into an empty text.
  std::string text(buffer, end != nullptr ? end : buffer);
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
  return text;
}

double interpolate(const std::vector<std::pair<double, double>>& points, double x, bool byInput) {
  const auto key = [byInput](const std::pair<double, double>& p) { return byInput ? p.first : p.second; };
  const auto value = [byInput](const std::pair<double, double>& p) { return byInput ? p.second : p.first; };
  if (x <= key(points.front())) return value(points.front());
  if (x >= key(points.back())) return value(points.back());
  for (std::size_t i = 1; i < points.size(); ++i) {
    // The negated >= matters: a NaN x is skipped at each point and reaches the return below the
    // loop, where a plain < would let it into the calculation.
    if (!(key(points[i]) >= x)) continue;
    const auto& lo = points[i - 1];
    const auto& hi = points[i];
    const double t = key(hi) != key(lo) ? (x - key(lo)) / (key(hi) - key(lo)) : 0.0;
    return (value(hi) - value(lo)) * t + value(lo);
  }
  return value(points.back()); // x is NaN
}

Result<Conversion> Conversion::create(const ConversionSpec& spec) {
  Conversion conversion;
  // The whole spec stays with the result because format() reads the display format from it.
  conversion.spec = spec;
  switch (spec.type) {
  case ConversionType::LINEAR: conversion.evaluator = Linear{spec.linear[0], spec.linear[1]}; break;
  case ConversionType::RAT_FUNC: {
    const auto& c = spec.ratFunc;
    conversion.evaluator = RatFunc{c[0], c[1], c[2], c[3], c[4], c[5]};
    break;
  }
  case ConversionType::TAB_INTP:
  case ConversionType::TAB_NOINTP: {
    // toPhysical and toRaw read the first point without a check, so an empty table must be refused
    // here.
    if (spec.table.empty()) return invalidArgument("conversion table is empty");
    Table table;
    table.interpolate = spec.type == ConversionType::TAB_INTP;
    table.points = spec.table;
    // Interpolation by input needs ascending inputs. The order also settles duplicates: for an
    // input listed twice, the exact lookup finds the smaller output first.
    std::sort(table.points.begin(), table.points.end());
    table.hasDefault = spec.defaultNumeric.has_value();
    table.defaultValue = spec.defaultNumeric.value_or(0.0);
    conversion.evaluator = std::move(table);
    break;
  }
  case ConversionType::TAB_VERB: conversion.evaluator = Verbal{spec.verbal, spec.defaultText}; break;
  case ConversionType::FORM: {
    // Constants were expanded before; a reference left in the text fails here.
    const SystemConstants none;
    Result<Formula> formula = compileFormula(spec.formula, none);
    if (!formula) return formula.error();
    FormulaPair pair{std::move(formula).value(), std::nullopt};
    // Without an inverse text the optional stays empty, which toRaw reports as unsupported. An
    // inverse that does not compile fails the whole conversion, even if only toPhysical were used.
    if (!spec.formulaInv.empty()) {
      Result<Formula> inverse = compileFormula(spec.formulaInv, none);
      if (!inverse) return inverse.error();
      pair.inverse = std::move(inverse).value();
    }
    conversion.evaluator = std::move(pair);
    break;
  }
  default: break; // NONE, IDENTICAL and unknown types: the identity
  }
  return conversion;
}

double Conversion::toPhysical(double raw) const {
  if (const auto* l = std::get_if<Linear>(&evaluator)) return raw * l->a + l->b;
  if (const auto* r = std::get_if<RatFunc>(&evaluator)) {
    // raw = (a p^2 + b p + c) / (d p^2 + e p + f), solved for p.
    const double a = r->a - r->d * raw;
    const double b = r->b - r->e * raw;
    const double c = r->c - r->f * raw;
    // Without a quadratic term the equation is b p + c = 0. For COEFFS 0, 2, 0, 0, 0, 1 and raw
    // 10, b is 2 and c is -10, so p = 5. The tolerance also keeps a tiny a out of the division
    // below.
    if (std::fabs(a) < 1e-15) return b == 0 ? kNaN : -c / b;
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return kNaN;
    // Of the two roots this is the one with the plus sign. With raw = p^2 and raw = 9, the
    // discriminant is 36 and the result 3, so a physical -3 written as 9 reads back as 3.
    return (std::sqrt(discriminant) - b) / (2 * a);
  }
  if (const auto* table = std::get_if<Table>(&evaluator)) {
    if (table->interpolate) return interpolate(table->points, raw, true);
    // A table without interpolation tries an exact hit first, then the default, and only then the
    // nearest point.
    for (const auto& point : table->points)
      if (point.first == raw) return point.second;
    if (table->hasDefault) return table->defaultValue;
    // The nearest input; of two equally near ones the smaller wins.
    const auto* best = &table->points.front();
    for (const auto& point : table->points)
      if (std::fabs(point.first - raw) < std::fabs(best->first - raw)) best = &point;
    return best->second;
  }
  if (const auto* pair = std::get_if<FormulaPair>(&evaluator)) {
    // The raw value is the only variable, so X and X1 both name it.
    const double variables[] = {raw};
    return pair->formula.evaluate(variables);
  }
  return raw; // Identity and Verbal
}

Result<double> Conversion::toRaw(double physical) const {
  if (const auto* l = std::get_if<Linear>(&evaluator)) {
    if (l->a == 0) return invalidArgument("LINEAR conversion with factor 0 cannot be inverted");
    return (physical - l->b) / l->a;
  }
  if (const auto* r = std::get_if<RatFunc>(&evaluator)) {
    const double p = physical;
    // COEFFS describe this direction, so it is evaluated directly, with no equation to solve.
    const double denominator = r->d * p * p + r->e * p + r->f;
    if (denominator == 0) return invalidArgument("RAT_FUNC denominator is 0");
    return (r->a * p * p + r->b * p + r->c) / denominator;
  }
  if (const auto* table = std::get_if<Table>(&evaluator)) {
    if (table->interpolate) {
      // The stored points are sorted by input, so a copy is sorted by output for the reverse
      // lookup. This makes falling tables work: (0, 10), (5, 0) become (5, 0), (0, 10), and
      // physical 4 gives t = 0.4 and raw 3.
      auto byOutput = table->points;
      std::sort(byOutput.begin(), byOutput.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
      // interpolate would clamp silently; a value to be converted back is refused instead, unlike
      // in toPhysical.
      if (physical < byOutput.front().second || physical > byOutput.back().second)
        return invalidArgument("value outside the conversion table");
      return interpolate(byOutput, physical, false);
    }
    // The match is exact, and of several inputs with this output the smallest wins.
    for (const auto& point : table->points)
      if (point.second == physical) return point.first;
    return invalidArgument("value not contained in the conversion table");
  }
  if (const auto* pair = std::get_if<FormulaPair>(&evaluator)) {
    if (!pair->inverse)
      return Error{ErrorCode::unsupported, "FORM conversion without FORMULA_INV cannot be inverted"};
    const double variables[] = {physical};
    return pair->inverse->evaluate(variables);
  }
  return physical; // Identity and Verbal
}

// Compares whole texts, case included, and takes the first match in table order. The default text
// is not searched, as it stands for no particular raw value.
Result<double> Conversion::parseVerbal(std::string_view text) const {
  const auto* verbal = std::get_if<Verbal>(&evaluator);
  if (verbal == nullptr) return invalidArgument("conversion is not verbal");
  for (const VerbalRange& range : verbal->ranges)
    if (range.text == text) return range.min;
  return Error{ErrorCode::notFound, "'" + std::string(text) + "' is not a valid value"};
}

// A raw value without a verbal text is written as a number; toPhysical leaves it unchanged for
// verbal tables.
std::string Conversion::format(double raw) const {
  if (const auto* verbal = std::get_if<Verbal>(&evaluator)) {
    if (const std::string* text = verbalTextOf(*verbal, raw)) return *text;
  }
  return formatPhysical(toPhysical(raw), formatDecimals(spec.format));
}

std::optional<std::string> Conversion::verbalText(double raw) const {
  const auto* verbal = std::get_if<Verbal>(&evaluator);
  if (verbal == nullptr) return std::nullopt;
  if (const std::string* text = verbalTextOf(*verbal, raw)) return *text;
  return std::nullopt;
}

} // namespace q7::a2l
