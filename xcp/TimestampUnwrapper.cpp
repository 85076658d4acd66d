#include "xcp/TimestampUnwrapper.h"

#include <cmath>

namespace q7::xcp {

TimestampUnwrapper::TimestampUnwrapper(unsigned widthBits, std::int64_t tickNs)
    : modulus_(widthBits < 32 ? std::uint64_t{1} << widthBits : std::uint64_t{1} << 32), tickNs_(tickNs) {}

std::uint64_t TimestampUnwrapper::unwrap(std::uint32_t raw, std::int64_t hostNs) {
  const std::uint64_t r = raw % modulus_;
  if (!valid_) {
    last_ = r;
    lastHostNs_ = hostNs;
    valid_ = true;
    return r;
  }
  const std::uint64_t step = (modulus_ + r - last_ % modulus_) % modulus_;
  std::uint64_t result = last_ + step;
  if (tickNs_ > 0) {
    const double elapsedTicks = static_cast<double>(hostNs - lastHostNs_) / static_cast<double>(tickNs_);
    const double wraps = (elapsedTicks - static_cast<double>(step)) / static_cast<double>(modulus_);
    if (wraps > 0.5) result += modulus_ * static_cast<std::uint64_t>(std::llround(wraps));
  }
  last_ = result;
  lastHostNs_ = hostNs;
  return result;
}

} // namespace q7::xcp
