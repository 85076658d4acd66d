#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace q7::xcp {

// Maps slave time to host time with the smallest offset (host minus slave)
// seen in the last 10 s: the sample least delayed on its way to us.
class SlaveClock {
public:
  // Records the pair and returns slaveNs mapped to host time.
  std::int64_t toHostTime(std::int64_t slaveNs, std::int64_t hostNs);
  // Adds the current best offset; unchanged when there is no sample.
  std::int64_t applyOffset(std::int64_t ns) const;
  // The offset (host minus slave time) toHostTime maps with; none without samples.
  std::optional<std::int64_t> bestOffset() const;
  void clear() { samples_.clear(); }
  std::size_t sampleCount() const { return samples_.size(); }

private:
  struct Sample {
    std::int64_t hostNs;
    std::int64_t offset;
  };
  std::int64_t windowNs_ = 10'000'000'000;
  std::deque<Sample> samples_; // offsets rise from front to back
};

} // namespace q7::xcp
