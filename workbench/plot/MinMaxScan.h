#pragma once

// The plain pass over a stretch of values that the decimation and the
// min/max pyramid share, in SSE2 where the target has it.

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace q7::plot {

// v - v is 0 for every finite v and NaN for NaN and the infinities.
inline bool isBad(double v) { return !(v - v == 0.0); }

struct MinMax {
  double min;
  double max;
  bool bad; // a NaN or infinity among the values; then min and max are not meaningful
};

inline MinMax scanMinMax(const double* values, std::size_t count) {
  std::size_t i = 0;
  double min = values[0];
  double max = values[0];
  bool bad = false;
#if defined(__SSE2__)
  // GCC leaves the plain loop scalar; min_pd and max_pd keep its exact
  // semantics (the first operand unless it is the smaller or larger).
  if (count >= 4) {
    __m128d min0 = _mm_loadu_pd(values);
    __m128d min1 = _mm_loadu_pd(values + 2);
    __m128d max0 = min0;
    __m128d max1 = min1;
    __m128d odd = _mm_setzero_pd();
    const __m128d zero = _mm_setzero_pd();
    for (; i + 4 <= count; i += 4) {
      const __m128d a = _mm_loadu_pd(values + i);
      const __m128d b = _mm_loadu_pd(values + i + 2);
      min0 = _mm_min_pd(a, min0);
      min1 = _mm_min_pd(b, min1);
      max0 = _mm_max_pd(a, max0);
      max1 = _mm_max_pd(b, max1);
      odd = _mm_or_pd(odd, _mm_cmpneq_pd(_mm_sub_pd(a, a), zero));
      odd = _mm_or_pd(odd, _mm_cmpneq_pd(_mm_sub_pd(b, b), zero));
    }
    const __m128d mins = _mm_min_pd(min0, min1);
    const __m128d maxs = _mm_max_pd(max0, max1);
    min = std::min(_mm_cvtsd_f64(mins), _mm_cvtsd_f64(_mm_unpackhi_pd(mins, mins)));
    max = std::max(_mm_cvtsd_f64(maxs), _mm_cvtsd_f64(_mm_unpackhi_pd(maxs, maxs)));
    bad = _mm_movemask_pd(odd) != 0;
  }
#endif
  for (; i < count; ++i) {
    const double a = values[i];
    min = a < min ? a : min;
    max = a > max ? a : max;
    bad |= isBad(a);
  }
  return {min, max, bad};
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
