/*
 * Keeps a queue of offsets whose front is the smallest of the window, and an applied offset that
 * follows it. Each toHostTime call updates the queue, moves the applied offset by a bounded step
 * and maps with the result; applyOffset reuses that offset without adding a sample.
 */
#include "xcp/SlaveClock.h"

#include "xcp/WrappingArithmetic.h"

namespace q7::xcp {

namespace {
// The offset moves by at most 1/kSlewDivisor of the slave time that passed.
constexpr std::uint64_t kSlewDivisor = 10;

// Negating as unsigned keeps the lowest int64 value defined: it gives 2^63.
std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}
} // namespace

std::int64_t SlaveClock::toHostTime(std::int64_t slaveNs, std::int64_t hostNs) {
  const std::int64_t offset = wrappingSubtract(hostNs, slaveNs);
  if (samples_.empty() || offset > largestOffset_) largestOffset_ = offset;
  // A sample with a larger offset can never be the best again.
  while (!samples_.empty() && samples_.back().offset >= offset) samples_.pop_back();
  samples_.push_back({hostNs, offset});
  while (samples_.size() > 1 && hostNs - samples_.front().hostNs > windowNs_) samples_.pop_front();
  const std::int64_t best = samples_.front().offset;
  if (!applied_) {
    applied_ = best;
    lastSlaveNs_ = slaveNs;
  } else if (const std::int64_t elapsed = wrappingSubtract(slaveNs, lastSlaveNs_); elapsed > 0) {
    lastSlaveNs_ = slaveNs;
    // With 1,000,000 ns passed, 100,000 are allowed: an applied offset of 500,000 with a best of
    // 200,000 becomes 400,000, and the mapped time advances by 900,000.
    const std::uint64_t allowed = static_cast<std::uint64_t>(elapsed) / kSlewDivisor;
    const std::int64_t gap = wrappingSubtract(best, *applied_);
    if (magnitude(gap) <= allowed)
      applied_ = best;
    else
      applied_ = gap < 0 ? wrappingSubtract(*applied_, static_cast<std::int64_t>(allowed))
                         : wrappingAdd(*applied_, static_cast<std::int64_t>(allowed));
  }
  return wrappingAdd(slaveNs, *applied_);
}

std::optional<std::int64_t> SlaveClock::bestOffset() const {
  if (samples_.empty()) return std::nullopt;
  return samples_.front().offset;
}

std::int64_t SlaveClock::applyOffset(std::int64_t ns) const { return applied_ ? wrappingAdd(ns, *applied_) : ns; }

std::int64_t SlaveClock::delaySpreadNs() const {
  return samples_.empty() ? 0 : wrappingSubtract(largestOffset_, samples_.front().offset);
}

// lastSlaveNs_ and largestOffset_ can stay, since the next sample sets both.
void SlaveClock::clear() {
  samples_.clear();
  applied_.reset();
}

} // namespace q7::xcp
