#pragma once

// The plain pass over a stretch of values that the decimation and the
// min/max pyramid share. Written without branches so the compiler vectorises
// the loops.

#include <algorithm>
#include <cstddef>

namespace q7::plot {

// v - v is 0 for every finite v and NaN for NaN and the infinities.
inline bool isBad(double v) { return !(v - v == 0.0); }

struct MinMax {
  double min;
  double max;
  bool bad; // a NaN or infinity among the values; then min and max are not meaningful
};

inline MinMax scanMinMax(const double* values, std::size_t count) {
  double min0 = values[0], min1 = values[0], max0 = values[0], max1 = values[0];
  bool bad = false;
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const double a = values[i];
    const double b = values[i + 1];
    min0 = a < min0 ? a : min0;
    min1 = b < min1 ? b : min1;
    max0 = a > max0 ? a : max0;
    max1 = b > max1 ? b : max1;
    bad |= isBad(a) | isBad(b);
  }
  for (; i < count; ++i) {
    const double a = values[i];
    min0 = a < min0 ? a : min0;
    max0 = a > max0 ? a : max0;
    bad |= isBad(a);
  }
  return {std::min(min0, min1), std::max(max0, max1), bad};
}

// Both arrays over one stretch, as one.
inline MinMax scanMinMax(const double* low, const double* high, std::size_t count) {
  const MinMax a = scanMinMax(low, count);
  if (high == low)
    return a;
  const MinMax b = scanMinMax(high, count);
  return {std::min(a.min, b.min), std::max(a.max, b.max), a.bad || b.bad};
}

} // namespace q7::plot
