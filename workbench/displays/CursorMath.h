#pragma once
// Time conversions and the freshness rule of the cursor: plain functions
// without ImGui, shared by the scope, the cursor and the value look-ups.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace q7::gui {

// startHostNs plus `ns`, a whole number of nanoseconds, saturated at the
// ends of int64: a view or a cursor far beyond them still asks for the
// records inside. NaN counts as no offset.
inline std::int64_t hostNsSaturated(std::int64_t startHostNs, double ns) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Beyond 2^64 no start can bring the sum back into range.
  constexpr double kBeyond = 18446744073709551616.0;
  if (std::isnan(ns)) return startHostNs;
  if (ns >= kBeyond) return kMax;
  if (ns <= -kBeyond) return kMin;
  __extension__ typedef __int128 Wide;
  const Wide sum = static_cast<Wide>(startHostNs) + static_cast<Wide>(ns);
  if (sum > kMax) return kMax;
  if (sum < kMin) return kMin;
  return static_cast<std::int64_t>(sum);
}

// Host time of a cursor time t (seconds since the recording's start),
// rounded to the nearest nanosecond, halves away from zero.
inline std::int64_t cursorHostNs(std::int64_t startHostNs, double t) {
  return hostNsSaturated(startHostNs, std::round(t * 1e9));
}

// Host time of a plot time t for the envelope query, truncated toward zero.
inline std::int64_t plotHostNs(std::int64_t startHostNs, double t) {
  return hostNsSaturated(startHostNs, std::trunc(t * 1e9));
}

// Seconds since the recording's start of a host time stamp.
inline double recordingSeconds(std::int64_t startHostNs, std::int64_t hostNs) {
  return static_cast<double>(hostNs - startHostNs) * 1e-9;
}

// How long a sample of a group stays current, in seconds: 2.5 cycles of
// its group; for a group without a cycle the silence limit of its source (a
// passive bus's), else until the next sample (infinity).
inline double holdSeconds(std::int64_t cycleNs, std::int64_t silenceNs) {
  if (cycleNs > 0) return 2.5 * static_cast<double>(cycleNs) / 1e9;
  if (silenceNs > 0) return static_cast<double>(silenceNs) / 1e9;
  return std::numeric_limits<double>::infinity();
}

// A sample found for time t counts unless it is older than its hold. So a
// cursor in a pause of the recording, or past its end, shows no value.
inline bool sampleIsFresh(double t, double sampleTime, std::int64_t cycleNs, std::int64_t silenceNs = 0) {
  return t - sampleTime <= holdSeconds(cycleNs, silenceNs);
}

// The cursor's time as its tag shows it: with one digit more than the
// spacing of the data needs (milliseconds at least, nanoseconds at most; 0:
// not known), cut, never rounded up, so that it never names the time of a
// sample after the cursor.
inline std::string cursorTimeText(double t, double spacingSeconds) {
  int decimals = 3;
  if (spacingSeconds > 0 && std::isfinite(spacingSeconds))
    decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(spacingSeconds / 10) - 1e-9)), 3, 9);
  const double unit = std::pow(10.0, decimals);
  // A thousandth of the last digit keeps a time on a sample from reading
  // the digit before it.
  const double cut = std::floor(t * unit + 1e-3) / unit;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f s", decimals, std::isfinite(t) ? cut : t);
  return text;
}

} // namespace q7::gui
