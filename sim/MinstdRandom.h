#pragma once

#include <cmath>
#include <cstdint>

namespace q7::sim {

// The minimal standard generator of Park and Miller (multiplier 48271, modulus
// 2^31 - 1). Its sequences are part of the simulator's behaviour: the noise
// signal and the dropped responses repeat exactly on every start.
class MinstdRandom {
public:
  explicit MinstdRandom(std::uint32_t seed) : state_(seed % kModulus == 0 ? 1 : seed % kModulus) {}

  // Next value in 1 .. 2^31 - 2.
  std::uint32_t next() {
    state_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(state_) * kMultiplier) % kModulus);
    return state_;
  }

  // A double in [0, 1) from two draws, the first giving the low digit.
  double uniform() {
    const double first = next();
    const double second = next();
    constexpr double range = kModulus - 1.0; // 2147483646 values per draw
    const double u = ((second - 1.0) * range + (first - 1.0)) / (range * range);
    return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
  }

private:
  static constexpr std::uint64_t kMultiplier = 48271;
  static constexpr std::uint64_t kModulus = 2147483647;
  std::uint32_t state_;
};

} // namespace q7::sim
