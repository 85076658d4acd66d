/*
 * Chooses evenly spaced round tick values for a range and writes their labels. makeTicks starts
 * from a dense step, labels a whole set of ticks, measures them and moves to the next wider step
 * until neighbours no longer crowd each other. Labels are made anew for each step, because their
 * decimals depend on it.
 */
#include "workbench/plot/Ticks.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace q7::plot {
namespace {

// Guards against endless loops on absurd inputs (a range of 1e300 over one
// pixel): more ticks than this are never useful.
constexpr int kMaxTicks = 1000;

// Yields an empty string if the text doesn't fit the buffer.
std::string toChars(double value, std::chars_format format, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

} // namespace

// Rounds up to 1, 2 or 5 times a power of ten: 37 has power 10, so 10 and 20 are too small and 50
// is returned. Zero, negative, NaN and infinite input gives 1.
double niceStep(double rawStep) {
  if (!(rawStep > 0.0) || !std::isfinite(rawStep))
    return 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(rawStep)));
  for (const double mantissa : {1.0, 2.0, 5.0, 10.0}) {
    // The tolerance keeps 0.2 (stored as 0.2000000000000000111) from becoming 0.5.
    if (mantissa * power >= rawStep * (1.0 - 1e-9))
      return mantissa * power;
  }
  return 10.0 * power;
}

// The factor 1.5 lands between neighbours, so rounding up moves one place: 1 to 2, 2 to 5, 5 to
// 10.
double nextNiceStep(double step) {
  return niceStep(step * 1.5);
}

std::string formatTickLabel(double value, double step, double magnitude) {
  if (value == 0.0 || std::fabs(value) < step * 1e-9)
    return "0";
  const int stepExponent = int(std::floor(std::log10(step) + 1e-9));
  if (magnitude >= 1e7 || step < 1e-4) {
    // Enough mantissa digits to tell neighbouring ticks apart.
    const int valueExponent = int(std::floor(std::log10(std::fabs(value)) + 1e-12));
    // For 12340000 at step 20000 the exponents are 7 and 4, so three digits give 1.234e+07.
    const int digits = std::clamp(valueExponent - stepExponent, 0, 16);
    return toChars(value, std::chars_format::scientific, digits);
  }
  const int decimals = std::max(0, -stepExponent);
  return toChars(value, std::chars_format::fixed, decimals);
}

std::vector<Tick> makeTicks(Range range, float pixels, float gapPixels, const LabelExtent& extent) {
  std::vector<Tick> ticks;
  if (!range.valid() || !(pixels >= 1.0f))
    return ticks;
  const double span = range.size();
  // Start from about one tick per 30 pixels and widen until the labels fit.
  double step = niceStep(span / std::max(1.0, double(pixels) / 30.0));
  std::vector<float> extents;
  for (int attempt = 0; attempt < 64; ++attempt, step = nextNiceStep(step)) {
    const double first = std::ceil(range.min / step - 1e-9);
    // The tolerance keeps an end tick that division would lose: 0.3 / 0.1 comes out just below 3.
    const double last = std::floor(range.max / step + 1e-9);
    if (last - first + 1 > kMaxTicks)
      continue;
    ticks.clear();
    extents.clear();
    // Shared by the whole set, so large ticks don't switch notation partway along the axis.
    const double magnitude = std::max(std::fabs(first * step), std::fabs(last * step));
    for (double k = first; k <= last; k += 1.0) {
      double value = k * step;
      // Also turns a negative zero, which ceil can return, into plain zero.
      if (std::fabs(value) < step * 1e-9)
        value = 0.0;
      ticks.push_back({value, formatTickLabel(value, step, magnitude)});
      extents.push_back(extent ? extent(ticks.back().label) : 0.0f);
    }
    // Over 0..10 on 300 pixels, step 1 gives 30 pixels; labels 30 wide fail with any positive gap,
    // and step 2 gives 60.
    const double spacing = step / span * pixels;
    bool fits = true;
    for (std::size_t i = 1; i < ticks.size() && fits; ++i)
      fits = spacing >= 0.5 * (extents[i - 1] + extents[i]) + gapPixels;
    if (fits)
      return ticks;
  }
  ticks.clear();
  return ticks;
}

} // namespace q7::plot
