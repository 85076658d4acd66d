// The conversion objects: COMPU_METHOD, COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE.
#include <array>
#include <utility>

#include "a2l/ObjectBuilders.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {

namespace {

// A word's index plus 1 is its ConversionType value, so the order must follow the enum: LINEAR at
// index 1 becomes 2. NONE, value 0, has no word here.
constexpr std::array<std::string_view, 7> kConversionTypeWords = {
    "IDENTICAL", "LINEAR", "RAT_FUNC", "TAB_INTP", "TAB_NOINTP", "TAB_VERB", "FORM"};

// The N numbers after the keyword, or none when the keyword is absent;
// throws `reason` when the keyword is there without them.
template <std::size_t N>
std::optional<std::array<double, N>> coefficients(const Block& block, std::size_t from,
                                                  std::string_view keyword, const char* reason) {
  const std::size_t at = block.findKeyword(from, keyword);
  if (at == Block::npos) return std::nullopt;
  std::array<double, N> values{};
  // The keyword search yields the index of the first item behind the keyword, so the numbers are
  // read from there on. Running out of items and meeting another kind of token fail alike.
  for (std::size_t i = 0; i < N; ++i) {
    if (at + i >= block.items.size() || block.items[at + i].kind != TokenKind::Number) {
      throw ObjectError{reason};
    }
    values[i] = block.items[at + i].number;
  }
  return values;
}

} // namespace

ConversionType parseConversionType(std::string_view word) {
  for (std::size_t i = 0; i < kConversionTypeWords.size(); ++i) {
    if (kConversionTypeWords[i] == word) return static_cast<ConversionType>(i + 1);
  }
  throw ObjectError{"unknown conversion type '" + std::string(word) + "'"};
}

// Reads the positional parameters in their fixed order, then looks up the optional keywords from
// the first item behind them, so a name that happens to spell a keyword is not taken for one.
// Throws ObjectError when the conversion type lacks the data it needs.
CompuMethod parseCompuMethod(const Block& block) {
  ParamCursor cursor{&block};
  CompuMethod method;
  method.name = cursor.nextWord("name");
  method.longIdentifier = cursor.nextString("long identifier");
  method.conversionType = parseConversionType(cursor.nextWord("conversion type"));
  method.format = cursor.nextString("format");
  method.unit = cursor.nextString("unit");

  const std::size_t from = cursor.next;
  // Kept as an optional until the switch below, which must tell an absent keyword from
  // coefficients that equal the defaults.
  const auto linear = coefficients<2>(block, from, "COEFFS_LINEAR", "COEFFS_LINEAR needs 2 numbers");
  if (linear) method.coeffsLinear = *linear;
  const auto ratFunc = coefficients<6>(block, from, "COEFFS", "COEFFS needs 6 numbers");
  if (ratFunc) method.coeffs = *ratFunc;
  method.compuTabRef = block.textAfter(from, "COMPU_TAB_REF");
  method.statusStringRef = block.textAfter(from, "STATUS_STRING_REF");
  if (const Block* formula = block.child("FORMULA")) {
    ParamCursor formulaCursor{formula};
    method.formula = formulaCursor.nextString("formula");
    method.formulaInv = formula->textAfter(formulaCursor.next, "FORMULA_INV");
  }

  // Each type is held only to its own data; a LINEAR method may carry stray COEFFS. For tables
  // only the presence of a reference is checked, and buildConversion later looks up the table
  // itself.
  switch (method.conversionType) {
  case ConversionType::LINEAR:
    if (!linear) throw ObjectError{"LINEAR without COEFFS_LINEAR"};
    break;
  case ConversionType::RAT_FUNC:
    if (!ratFunc) throw ObjectError{"RAT_FUNC without COEFFS"};
    break;
  case ConversionType::FORM:
    if (method.formula.empty()) throw ObjectError{"FORM without FORMULA"};
    break;
  case ConversionType::TAB_INTP:
  case ConversionType::TAB_NOINTP:
  case ConversionType::TAB_VERB:
    if (method.compuTabRef.empty()) throw ObjectError{"table conversion without COMPU_TAB_REF"};
    break;
  default:
    break;
  }
  return method;
}

// The pairs and entries are read one by one as announced, never reserved by
// the count, so a count larger than the file fails on its first missing item.
CompuTab parseCompuTab(const Block& block) {
  ParamCursor cursor{&block};
  CompuTab table;
  table.name = cursor.nextWord("name");
  // Read only to move the cursor past it; the text is dropped.
  cursor.nextString("long identifier");
  table.conversionType = parseConversionType(cursor.nextWord("conversion type"));
  const std::int32_t count = cursor.nextCount("number of value pairs");
  for (std::int32_t i = 0; i < count; ++i) {
    const double in = cursor.nextNumber("InVal");
    const double out = cursor.nextNumber("OutVal");
    table.pairs.emplace_back(in, out);
  }
  table.defaultNumeric = block.numberAfter(cursor.next, "DEFAULT_VALUE_NUMERIC");
  return table;
}

// Serves both verbal tables. With range false an entry is one value and a text, stored with min
// equal to max, so 3 "On" covers 3..3; with range true it is two values and a text.
CompuVtab parseCompuVtab(const Block& block, bool range) {
  ParamCursor cursor{&block};
  CompuVtab table;
  table.name = cursor.nextWord("name");
  cursor.nextString("long identifier");
  // Only the table without ranges has this word. It is not kept, but must be consumed or the count
  // would be read from the wrong item.
  if (!range) cursor.nextWord("conversion type");
  const std::int32_t count = cursor.nextCount("number of entries");
  for (std::int32_t i = 0; i < count; ++i) {
    VerbalRange entry;
    entry.min = cursor.nextNumber("InVal");
    entry.max = range ? cursor.nextNumber("InValMax") : entry.min;
    entry.text = cursor.nextString("OutVal");
    table.entries.push_back(std::move(entry));
  }
  table.defaultValue = block.textAfter(cursor.next, "DEFAULT_VALUE");
  return table;
}

} // namespace q7::a2l
