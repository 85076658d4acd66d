#include "xcp/SlaveClock.h"

#include "xcp/WrappingArithmetic.h"

namespace q7::xcp {

std::int64_t SlaveClock::toHostTime(std::int64_t slaveNs, std::int64_t hostNs) {
  const std::int64_t offset = wrappingSubtract(hostNs, slaveNs);
  // A sample with a larger offset can never be the best again.
  while (!samples_.empty() && samples_.back().offset >= offset) samples_.pop_back();
  samples_.push_back({hostNs, offset});
  while (samples_.size() > 1 && hostNs - samples_.front().hostNs > windowNs_) samples_.pop_front();
  return wrappingAdd(slaveNs, samples_.front().offset);
}

std::optional<std::int64_t> SlaveClock::bestOffset() const {
  if (samples_.empty()) return std::nullopt;
  return samples_.front().offset;
}

std::int64_t SlaveClock::applyOffset(std::int64_t ns) const {
  return samples_.empty() ? ns : wrappingAdd(ns, samples_.front().offset);
}

} // namespace q7::xcp
