#include "platform/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace q7::platform {

namespace {

// Exact in double up to 10^22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int decimalDigits(std::uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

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
    p = std::to_chars(p, p + 20, static_cast<std::uint64_t>(magnitude)).ptr;
    out = p;
    return true;
  }
  if (magnitude < 1e-4) return false;
  // exponent: 10^exponent <= magnitude, roughly; an estimate one too high
  // only costs digits, one too low makes r too long and is refused below.
  int exponent = -4;
  while (exponent + 1 < precision && magnitude >= kPow10[exponent + 1 + 4] * 1e-4) ++exponent;
  const int scale = precision - 1 - exponent; // 0 .. P + 3 <= 18
  const double r = std::nearbyint(magnitude * kPow10[scale]);
  if (!(r < limit) || r / kPow10[scale] != magnitude) return false;
  auto digits = static_cast<std::uint64_t>(r);
  int k = scale;
  while (k > 0 && digits % 10 == 0) {
    digits /= 10;
    --k;
  }
  const int count = decimalDigits(digits);
  if (count - 1 - k < -4) return false; // printf's exponent form
  char text[24];
  std::to_chars(text, text + sizeof text, digits);
  if (count > k) {
    std::memcpy(p, text, static_cast<std::size_t>(count - k));
    p += count - k;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, text + (count - k), static_cast<std::size_t>(k));
      p += k;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(k - count));
    p += k - count;
    std::memcpy(p, text, static_cast<std::size_t>(count));
    p += count;
  }
  out = p;
  return true;
}

} // namespace

char* formatGeneral(char* first, char* last, double value, int precision) {
  precision = std::clamp(precision, 1, 17);
  if (last - first >= static_cast<std::ptrdiff_t>(kGeneralChars) && precision <= 15 && std::isfinite(value)) {
    char* out = first;
    if (shortGeneral(out, value, precision)) return out;
  }
  const auto result = std::to_chars(first, last, value, std::chars_format::general, precision);
  return result.ec == std::errc() ? result.ptr : nullptr;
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
