#include "xcp/TimestampUnwrapper.h"

#include <algorithm>
#include <cmath>

namespace q7::xcp {

TimestampUnwrapper::TimestampUnwrapper(unsigned widthBits, std::int64_t tickNs)
    : modulus_(widthBits < 32 ? std::uint64_t{1} << widthBits : std::uint64_t{1} << 32), tickNs_(tickNs) {}

std::uint64_t TimestampUnwrapper::startNear(std::uint32_t raw, std::int64_t arrivalNs, std::uint64_t nearTicks) {
  const std::uint64_t r = raw % modulus_;
  std::uint64_t value = nearTicks - nearTicks % modulus_ + r;
  // The one below or above when nearer (never below 0).
  if (value > nearTicks && value - nearTicks > modulus_ / 2 && value >= modulus_) value -= modulus_;
  else if (value < nearTicks && nearTicks - value > modulus_ / 2) value += modulus_;
  last_ = value;
  lastArrivalNs_ = arrivalNs;
  valid_ = true;
  lastStep_ = Step::first;
  lastUndecided_ = false;
  return value;
}

std::uint64_t TimestampUnwrapper::unwrap(std::uint32_t raw, std::int64_t arrivalNs, std::uint64_t latestTicks) {
  const std::uint64_t r = raw % modulus_;
  if (!valid_) {
    last_ = r;
    lastArrivalNs_ = arrivalNs;
    valid_ = true;
    lastStep_ = Step::first;
    lastUndecided_ = false;
    return r;
  }
  // last_ % modulus_ is the last raw value also after a step back below 0:
  // 2^64 is a multiple of the modulus.
  const std::uint64_t step = (modulus_ + r - last_ % modulus_) % modulus_;
  std::uint64_t result = last_ + step;
  lastStep_ = Step::inOrder;
  lastUndecided_ = false;
  if (tickNs_ > 0) {
    const double tick = static_cast<double>(tickNs_);
    const double elapsedTicks = static_cast<double>(arrivalNs - lastArrivalNs_) / tick;
    lastUndecided_ = elapsedTicks * kClockDrift > static_cast<double>(modulus_) / 4;
    const double wraps = (elapsedTicks - static_cast<double>(step)) / static_cast<double>(modulus_);
    if (wraps > 0.5) {
      const auto counted = static_cast<std::uint64_t>(std::llround(wraps));
      const std::uint64_t possible = latestTicks > result ? (latestTicks - result) / modulus_ : 0;
      result += modulus_ * std::min(counted, possible);
    } else if (const double aheadNs = (static_cast<double>(step) - elapsedTicks) * tick;
               aheadNs > static_cast<double>(kMaxTransmissionDelayNs)) {
      // The forward reading runs ahead of the arrival times by more than any
      // delay explains. Read backwards the counter went back by the rest of
      // its range; whichever reading the arrival times contradict less holds.
      const std::uint64_t back = modulus_ - step;
      const double behindNs = (elapsedTicks + static_cast<double>(back)) * tick;
      if (behindNs < aheadNs) {
        result = last_ - back;
        lastStep_ = Step::back;
      } else {
        lastStep_ = Step::jumpedAhead;
      }
    }
  }
  last_ = result;
  lastArrivalNs_ = arrivalNs;
  return result;
}

} // namespace q7::xcp
