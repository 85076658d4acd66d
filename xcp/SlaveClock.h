#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace q7::xcp {

// Maps slave time to host time with the smallest offset (host minus slave)
// seen in the last 10 s: the sample least delayed on its way to us. A better
// offset found later is taken in gradually, at most a tenth of the slave
// time that passed, so records keep (nine tenths of) the spacing the slave
// gave them and never step back: the first DTOs of a slave often come at
// once, held in its queue, and each of them is a better sample than the one
// before.
class SlaveClock {
public:
  // Records the pair and returns slaveNs mapped to host time.
  std::int64_t toHostTime(std::int64_t slaveNs, std::int64_t hostNs);
  // Adds the offset toHostTime maps with now; unchanged when there is no sample.
  std::int64_t applyOffset(std::int64_t ns) const;
  // The smallest offset (host minus slave time) of the window; none without samples.
  std::optional<std::int64_t> bestOffset() const;
  // The offset toHostTime maps with now, on its way to the best one.
  std::optional<std::int64_t> offset() const { return applied_; }
  // How much more some sample was delayed than the least delayed one, since
  // the first sample: the spread of the transmission delays seen.
  std::int64_t delaySpreadNs() const;
  void clear();
  std::size_t sampleCount() const { return samples_.size(); }

private:
  struct Sample {
    std::int64_t hostNs;
    std::int64_t offset;
  };
  std::int64_t windowNs_ = 10'000'000'000;
  std::deque<Sample> samples_; // offsets rise from front to back
  std::optional<std::int64_t> applied_;
  std::int64_t lastSlaveNs_ = 0; // the latest slave time mapped
  std::int64_t largestOffset_ = 0;
};

} // namespace q7::xcp
