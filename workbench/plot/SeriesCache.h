#pragma once

// The min/max pyramids of the long series drawn lately, so that a frame
// costs a few reads per pixel column however long the series are. A series
// is known again by its item name and data pointers; a sample of its values
// taken at build time tells whether the data behind the pointers was
// replaced. A series that grew in place (a live recording appending to one
// buffer) extends its pyramid instead of rebuilding it. Pyramids of series
// not drawn for a while are dropped, and past a memory budget those not
// drawn in this frame, the longest unused first (a caller whose pointers
// move every frame, such as the two halves of a ring buffer, still costs no
// more than the budget).
//
// Data rewritten in place with the same pointers, the same count and the
// same values at every sampled position would go unnoticed; callers that
// rewrite data hand it over under new pointers or a new count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "workbench/plot/MinMaxPyramid.h"

namespace q7::plot {

class SeriesCache {
public:
  // Shorter series (the scope's envelope columns among them) are reduced by
  // a pass over their visible points: tens of microseconds at most, and
  // nothing kept that could go stale.
  static constexpr std::size_t kMinPoints = std::size_t(1) << 16;
  // Frames a pyramid is kept after its series was last drawn.
  static constexpr int kKeepFrames = 120;
  // Bytes of pyramids kept beyond those drawn in the current frame: about
  // sixty million points.
  static constexpr std::size_t kBudgetBytes = std::size_t(64) << 20;

  explicit SeriesCache(std::size_t budgetBytes = kBudgetBytes) : budget_(budgetBytes) {}

  // The pyramid over (low, high), built or brought up to date in frame
  // `frame`; nullptr for a series too short to need one.
  const MinMaxPyramid* find(std::string_view labelId, const double* low, const double* high, std::size_t count,
                            int frame);
  // Drops what was not used in the last kKeepFrames frames; cheap when
  // called more than once per frame.
  void sweep(int frame);

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Pyramids built from scratch so far (not extended), for tests.
  std::size_t builds() const { return builds_; }

private:
  static constexpr std::size_t kSamples = 17;
  struct Sample {
    std::size_t index = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  struct Entry {
    MinMaxPyramid pyramid;
    std::array<Sample, kSamples> samples{};
    int lastFrame = 0;
  };

  static std::size_t bytesOf(const std::string& key, const Entry& entry);
  static void takeSamples(Entry& entry);
  void trim(int frame);
  static bool samplesMatch(const Entry& entry);

  std::unordered_map<std::string, Entry> entries_;
  int lastSweep = -1;
  std::size_t builds_ = 0;
  std::size_t bytes_ = 0;
  std::size_t budget_;
};

} // namespace q7::plot
