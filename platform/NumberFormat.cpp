#include "platform/NumberFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace q7::platform {

namespace {

// Exact in double up to 10^22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t kPowers10[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
    10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

} // namespace

namespace detail {
constinit const std::array<std::uint64_t, 20> kPowers10 = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull,
    1000000ull, 10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

constexpr std::array<std::array<char, 4>, 1000> kSmallNumbers = [] {
  std::array<std::array<char, 4>, 1000> table{};
  for (int n = 0; n < 1000; ++n) {
    auto& text = table[static_cast<std::size_t>(n)];
    int i = 0;
    if (n >= 100) text[static_cast<std::size_t>(i++)] = static_cast<char>('0' + n / 100);
    if (n >= 10) text[static_cast<std::size_t>(i++)] = static_cast<char>('0' + n / 10 % 10);
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    text[3] = static_cast<char>(i + 1); // the length, overwritten by what follows
  }
  return table;
}();
} // namespace detail

namespace {


// 10^-i, near enough for bounds with a margin.
constexpr double kNegativePow10[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                     1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16};

// 10^(i - 5) for i = 0 .. 21, the bounds of decimal exponents -5 .. 16.
constexpr double kDecades[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                               1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// The short path of "%.Pg" for finite |value| in [1e-4, 10^P), P <= 15. It
// finds an integer r of at most P digits and a scale k with r / 10^k
// rounding to the value. The value then lies within half an ulp (2^-53
// relative) of r * 10^-k, far closer than half a step of P significant
// digits (5e-16 relative at P = 15), so printf's correctly rounded P digits
// are those of r. False when there is no such r (the value needs more digits)
// or printf would choose its exponent form.
bool shortGeneral(char*& out, double value, int precision) {
  const double magnitude = std::fabs(value);
  const double limit = kPow10[precision];
  if (!(magnitude < limit)) return false;
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  if (magnitude == std::trunc(magnitude)) {
    // An integer below 10^P <= 10^15 < 2^53: all its digits, no point.
    out = std::to_chars(p, p + 20, static_cast<std::uint64_t>(magnitude)).ptr;
    return true;
  }
  if (magnitude < 1e-4) return false;
  // The decimal exponent from the binary one (log10 2 ~ 1233 / 4096), then
  // corrected by one comparison. An estimate one too high only costs digits;
  // one too low makes r too long, which is refused below.
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  int exponent = (binaryExponent * 1233) >> 12; // floor, also when negative
  exponent = std::clamp(exponent, -4, precision - 1);
  if (exponent + 1 < precision && magnitude >= kDecades[exponent + 6]) ++exponent;
  const int scale = precision - 1 - exponent; // 0 .. P + 3 <= 18
  // Rounded to an integer, to even on ties, without a library call: below
  // 2^52 adding 2^52 leaves no fraction bits. Larger products fail r < limit.
  const double scaled = magnitude * kPow10[scale];
  const double r = scaled < 0x1p52 ? (scaled + 0x1p52) - 0x1p52 : scaled;
  if (!(r < limit) || r / kPow10[scale] != magnitude) return false;
  char text[24];
  const int count = static_cast<int>(std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(r)).ptr - text);
  int digits = count;
  int k = scale;
  while (k > 0 && text[digits - 1] == '0') { // trailing zeros of the fraction go
    --digits;
    --k;
  }
  if (digits - 1 - k < -4) return false; // printf's exponent form
  if (digits > k) {
    std::memcpy(p, text, static_cast<std::size_t>(digits - k));
    p += digits - k;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, text + (digits - k), static_cast<std::size_t>(k));
      p += k;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(k - digits));
    p += k - digits;
    std::memcpy(p, text, static_cast<std::size_t>(digits));
    p += digits;
  }
  out = p;
  return true;
}

// value / 10^exponent for exponent 1 .. 19, each by a constant: the
// compiler multiplies where a division by a variable would take dozens of
// cycles.
template <std::size_t... exponents>
std::uint64_t divideByPowerOf10(std::uint64_t value, int exponent, std::index_sequence<exponents...>) {
  std::uint64_t quotient = value;
  (void)((exponent == static_cast<int>(exponents) + 1 ? (quotient = value / kPowers10[exponents + 1], true) : false) ||
         ...);
  return quotient;
}
std::uint64_t divideByPowerOf10(std::uint64_t value, int exponent) {
  return divideByPowerOf10(value, exponent, std::make_index_sequence<19>());
}

// The exponent form of "%.Pg" for finite |value| in [10^P, 2^64), where
// printf always chooses it: the value's integer part is exact in 64 bits, so
// rounding to P digits is an integer division; the fraction decides only a
// tie, which goes to the even digit as printf's does.
bool integerExponentGeneral(char*& out, double value, int precision) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= kPow10[precision] && magnitude < 0x1p64)) return false;
  const auto whole = static_cast<std::uint64_t>(magnitude);
  const bool fraction = static_cast<double>(whole) != magnitude;
  int digits = precision + 1;
  while (digits < 20 && whole >= kPowers10[digits]) ++digits;
  const std::uint64_t step = kPowers10[digits - precision];
  std::uint64_t kept = divideByPowerOf10(whole, digits - precision);
  const std::uint64_t rest = whole - kept * step;
  const std::uint64_t half = step / 2;
  if (rest > half || (rest == half && (fraction || (kept & 1u)))) ++kept;
  int exponent = digits - 1;
  if (kept == kPowers10[precision]) {
    kept /= 10;
    ++exponent;
  }
  char text[24] = {};
  int count = static_cast<int>(std::to_chars(text, text + sizeof text, kept).ptr - text);
  while (count > 1 && text[count - 1] == '0') --count;
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  *p++ = text[0];
  if (count > 1) {
    *p++ = '.';
    std::memcpy(p, text + 1, static_cast<std::size_t>(count - 1));
    p += count - 1;
  }
  *p++ = 'e';
  *p++ = '+';
  *p++ = static_cast<char>('0' + exponent / 10);
  *p++ = static_cast<char>('0' + exponent % 10);
  out = p;
  return true;
}



} // namespace

char* formatGeneral(char* first, char* last, double value, int precision) {
  precision = std::clamp(precision, 1, 17);
  if (last - first >= static_cast<std::ptrdiff_t>(kGeneralChars) && precision <= 15 && std::isfinite(value)) {
    char* out = first;
    if (shortGeneral(out, value, precision) || integerExponentGeneral(out, value, precision)) return out;
  }
  const auto result = std::to_chars(first, last, value, std::chars_format::general, precision);
  return result.ec == std::errc() ? result.ptr : nullptr;
}

int shortDecimals(double value) {
  if (!std::isfinite(value)) return -1;
  const double magnitude = std::fabs(value);
  for (int decimals = 0; decimals <= kMaxShortDecimals; ++decimals) {
    const double scaled = magnitude * kPow10[decimals];
    if (!(scaled < 1e15)) return -1;
    const double r = std::nearbyint(scaled);
    if (r / kPow10[decimals] == magnitude) return decimals;
  }
  return -1;
}

char* formatGeneralDecimals(char* first, char* last, double value, int precision, int decimals) {
  // The value is taken for D = r / 10^decimals, r the nearest integer to
  // |value| * 10^decimals, when D has at most P significant digits (r has n
  // <= P digits) and lies far closer to the value than half a step of P
  // digits (10^(n - 1 - P) in units of r, a decade less when D is a power
  // of ten and the value below it): printf's rounding then yields D itself,
  // in its fixed form from D >= 10^-4 on. The product's own rounding (below
  // 2^-52 r) is covered by the bound's margin.
  if (std::endian::native != std::endian::little || decimals < 0 || decimals > kMaxShortDecimals ||
      precision < 1 || precision > 15 || last - first < static_cast<std::ptrdiff_t>(kGeneralChars))
    return formatGeneral(first, last, value, precision);
  const double magnitude = std::fabs(value);
  const double scaled = magnitude * kPow10[decimals];
  if (!(scaled < kPow10[precision])) return formatGeneral(first, last, value, precision);
  const double rounded = (scaled + 0x1p52) - 0x1p52; // nearest, as scaled < 10^15 < 2^52
  const auto r = static_cast<std::uint64_t>(rounded);
  const int bits = 64 - std::countl_zero(r | 1);
  const int estimate = (bits * 1233) >> 12;
  const int digits = estimate + (r >= kPowers10[estimate] ? 1 : 0);
  if (r == 0 || digits > precision || r * 10000 < kPowers10[decimals] ||
      !(std::fabs(scaled - rounded) < 0.25 * kNegativePow10[precision + 1 - digits]))
    return formatGeneral(first, last, value, precision);
  return detail::writeDecimal(first, r, digits, std::signbit(value), decimals);
}


char* formatFixed(char* first, char* last, double value, int precision, int width) {
  const auto result = std::to_chars(first, last, value, std::chars_format::fixed, std::max(precision, 0));
  if (result.ec != std::errc()) return nullptr;
  const std::ptrdiff_t length = result.ptr - first;
  if (length >= width) return result.ptr;
  if (last - first < width) return nullptr;
  const std::ptrdiff_t pad = width - length;
  std::memmove(first + pad, first, static_cast<std::size_t>(length));
  std::memset(first, ' ', static_cast<std::size_t>(pad));
  return first + width;
}

char* formatInteger(char* first, long long value) {
  // The digits are counted first and written in place from the last, two at
  // a time from a table of the pairs 00 .. 99: no copy of any length.
  static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                   "8081828384858687888990919293949596979899";
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *first++ = '-';
    magnitude = 0 - magnitude;
  }
  if (magnitude < 1000) {
    // Most decoded values: no division and no branch on the digit count.
    return formatSmallInteger(first, static_cast<unsigned>(magnitude));
  }
  const auto& kPowers = kPowers10;
  // log10 from the bit length (log10 2 ~ 1233 / 4096), corrected by one comparison.
  const int bits = 64 - std::countl_zero(magnitude | 1);
  const int estimate = (bits * 1233) >> 12;
  const int count = magnitude == 0 ? 1 : estimate + (magnitude >= kPowers[estimate] ? 1 : 0);
  char* p = first + count;
  // 32-bit steps where they suffice: most values are small, and 32-bit
  // divisions by constants are cheaper.
  if (magnitude <= 0xFFFFFFFFu) {
    auto small = static_cast<std::uint32_t>(magnitude);
    while (small >= 100) {
      const auto pair = (small % 100) * 2;
      small /= 100;
      *--p = kPairs[pair + 1];
      *--p = kPairs[pair];
    }
    magnitude = small;
  }
  while (magnitude >= 100) {
    const auto pair = static_cast<unsigned>(magnitude % 100) * 2;
    magnitude /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (magnitude >= 10) {
    const auto pair = static_cast<unsigned>(magnitude) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  return first + count;
}

void appendGeneral(std::string& out, double value, int precision) {
  char text[kGeneralChars];
  char* end = formatGeneral(text, text + sizeof text, value, precision);
  out.append(text, static_cast<std::size_t>(end - text));
}

void appendFixed(std::string& out, double value, int precision, int width) {
  // Up to 309 integer digits, the sign, the point and the decimals.
  const std::size_t before = out.size();
  out.resize(before + 320 + static_cast<std::size_t>(std::max(precision, 0)) +
             static_cast<std::size_t>(std::max(width, 0)));
  char* end = formatFixed(out.data() + before, out.data() + out.size(), value, precision, width);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

} // namespace q7::platform
