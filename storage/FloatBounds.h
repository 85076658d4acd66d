#pragma once

#include <cmath>
#include <limits>

namespace q7::storage {

// Outward rounding of a double interval to float32: the largest float32 not
// above the value, and the smallest float32 not below it. The infinities are
// float32 values too, so a finite value beyond the float32 range goes to the
// largest finite float32 on one side and to an infinity on the other. The
// value must not be NaN. No out-of-range double is ever cast to float.
inline float floatAtOrBelow(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::isinf(value) ? std::numeric_limits<float>::infinity()
                                              : std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  float result = static_cast<float>(value);
  if (static_cast<double>(result) > value) result = std::nextafter(result, -std::numeric_limits<float>::infinity());
  return result;
}

inline float floatAtOrAbove(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value < -kMax) return std::isinf(value) ? -std::numeric_limits<float>::infinity()
                                               : -std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  float result = static_cast<float>(value);
  if (static_cast<double>(result) < value) result = std::nextafter(result, std::numeric_limits<float>::infinity());
  return result;
}

} // namespace q7::storage
