/*
 * Turns values into bar positions and mouse positions back into limit values, and converts the
 * limits dialog's texts. barScale comes first, since barX and handleValue divide by the span it
 * keeps above zero. The functions hold no state; the display passes in the limits and stores the
 * results.
 */
#include "workbench/displays/BarScale.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "workbench/catalogue/Catalogue.h"

namespace q7::gui {

BarScale barScale(const CatalogEntry* entry, const std::optional<std::pair<double, double>>& seen,
                  const SignalLimits& limits) {
  BarScale scale;
  if (entry && entry->upperLimit > entry->lowerLimit) {
    scale = {entry->lowerLimit, entry->upperLimit};
  } else if (seen && seen->second > seen->first) {
    scale = {seen->first, seen->second};
  }
  if (limits.scaleMin) scale.lo = *limits.scaleMin;
  if (limits.scaleMax) scale.hi = *limits.scaleMax;
  // Also catches a NaN end, which a plain hi <= lo would let through. A scaleMin of 10 over limits
  // 0 to 5 gives 10 to 11.
  if (!(scale.hi > scale.lo)) scale.hi = scale.lo + 1;
  return scale;
}

float barX(double value, const BarScale& scale, float left, float width) {
  const double fraction = std::clamp((value - scale.lo) / (scale.hi - scale.lo), 0.0, 1.0);
  return left + width * static_cast<float>(fraction);
}

double handleValue(float mouseX, const BarScale& scale, float left, float width) {
  const double span = scale.hi - scale.lo;
  // On a scale of 0 to 8000 a step is 8, so a raw 1003 is 125.375 steps and becomes 1000.
  const double step = span / 1000;
  const double raw = static_cast<double>(mouseX - left) / static_cast<double>(width) * span + scale.lo;
  return std::clamp(std::round(raw / step) * step, scale.lo, scale.hi); // round: halves away from zero
}

double holdLimit(double value, bool isMax, const SignalLimits& limits) {
  if (!isMax && limits.max) return std::min(value, *limits.max);
  if (isMax && limits.min) return std::max(value, *limits.min);
  return value;
}

BarState barState(double value, const SignalLimits& limits) {
  if (limits.min && value < *limits.min) return BarState::below;
  if (limits.max && value > *limits.max) return BarState::above;
  return BarState::within;
}

std::string limitText(const std::optional<double>& value) {
  if (!value) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", *value);
  return text;
}

LimitText commitLimitText(const std::string& text) {
  if (text.empty()) return {};
  // strtod sets errno on a range error but never clears it.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "inf" and "nan" parse without a range error, so finiteness needs its own test.
  if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return {};
  return {value, limitText(value)};
}

} // namespace q7::gui
