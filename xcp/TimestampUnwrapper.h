#pragma once

#include <cstdint>

namespace q7::xcp {

// Extends a slave's wrapping time stamp counter to 64 bits. The host clock
// tells when whole wraps passed between two values unseen.
class TimestampUnwrapper {
public:
  // widthBits below 32 gives a modulus of 2^widthBits, otherwise 2^32.
  TimestampUnwrapper(unsigned widthBits, std::int64_t tickNs);

  // The unwrapped counter value in ticks.
  std::uint64_t unwrap(std::uint32_t raw, std::int64_t hostNs);
  void reset() { valid_ = false; }

private:
  std::uint64_t modulus_;
  std::int64_t tickNs_;
  std::uint64_t last_ = 0;
  std::int64_t lastHostNs_ = 0;
  bool valid_ = false;
};

} // namespace q7::xcp
