#pragma once

#include <cstdint>
#include <string>

namespace q7::a2l {

// Kinds of conversion; the numbers are those stored in recordings. NONE (no
// type set) and any value of 8 or more convert as the identity.
enum class ConversionType : std::uint8_t {
  NONE = 0,
  IDENTICAL = 1,
  LINEAR = 2,
  RAT_FUNC = 3,
  TAB_INTP = 4,
  TAB_NOINTP = 5,
  TAB_VERB = 6,
  FORM = 7,
};

// One entry of a verbal table: raw values min..max (inclusive) read as text.
// A COMPU_VTAB entry has min equal to max.
struct VerbalRange {
  double min = 0;
  double max = 0;
  std::string text;
};

} // namespace q7::a2l
