#pragma once

#include <cstdint>

namespace q7::xcp {

// How far a DTO may be delayed on its way to us, more than any link we
// measure on delays one: a slave time that disagrees with the host clock by
// more than this is not explained by the transmission.
inline constexpr std::int64_t kMaxTransmissionDelayNs = 1'000'000'000;

// How far a slave's clock and the clock that stamps its packets' arrival may
// run apart, as a share of the time that passes: a crystal keeps within a
// tenth of that, so the two together do.
inline constexpr double kClockDrift = 1e-3;

// Extends a slave's wrapping time stamp counter to 64 bits. The times the
// values arrived tell when whole wraps passed between two of them unseen,
// and when a value cannot be a wrap at all because the slave's counter
// stepped back (a reset, a stale packet): then the counter re-anchors at the
// new value.
class TimestampUnwrapper {
public:
  // How the last value followed the one before.
  enum class Step {
    first,       // no value before
    inOrder,     // forward, as far as the arrival times allow
    back,        // the counter went back; the result lies before the last one
    jumpedAhead, // forward, but by far more than the arrival times passed
  };

  // widthBits below 32 gives a modulus of 2^widthBits, otherwise 2^32.
  TimestampUnwrapper(unsigned widthBits, std::int64_t tickNs);

  // The unwrapped counter value in ticks. Values after a step back continue
  // in modulo 2^64 arithmetic, so differences between them stay right even
  // where the counter stepped back below its first value.
  //
  // arrivalNs is when the value came, on one clock for all values (the
  // link's own arrival times where it has them, else the host's): the time
  // between two values counts the wraps between them. A host clock counts
  // too many where the receiver held the second one a while. latestTicks,
  // where the caller knows it, is the most the counter can read at its
  // arrival (the slave's time there as its least delayed packets show it,
  // and some margin): no wrap is counted that would take the value past it.
  std::uint64_t unwrap(std::uint32_t raw, std::int64_t arrivalNs, std::uint64_t latestTicks = UINT64_MAX);
  // The first value, where unwrap() takes raw itself: of the values that
  // read raw, the one nearest nearTicks. A list whose first time stamp
  // comes after other lists of its slave set the clock starts where their
  // clock says the slave is at its arrival, not whole wraps away from it.
  std::uint64_t startNear(std::uint32_t raw, std::int64_t arrivalNs, std::uint64_t nearTicks);
  bool started() const { return valid_; }
  std::uint64_t modulus() const { return modulus_; }
  Step lastStep() const { return lastStep_; }
  // Whether the last value came so long after the one before that the two
  // clocks may have drifted apart by a quarter of a wrap: its wraps are the
  // nearest guess, not a count the arrival times can vouch for.
  bool lastUndecided() const { return lastUndecided_; }
  void reset() {
    valid_ = false;
    lastStep_ = Step::first;
    lastUndecided_ = false;
  }

private:
  std::uint64_t modulus_;
  std::int64_t tickNs_;
  std::uint64_t last_ = 0;
  std::int64_t lastArrivalNs_ = 0;
  bool valid_ = false;
  Step lastStep_ = Step::first;
  bool lastUndecided_ = false;
};

} // namespace q7::xcp
