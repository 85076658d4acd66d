#pragma once

// Minimum and maximum of any index range of a long series in O(log n): the
// series cut into blocks, each level of the pyramid holding the extremes of
// four nodes of the level below. A plot frame then costs a few queries per
// pixel column instead of a pass over every point. Frames of long series
// are bound by memory reads, so the layout counts cache lines: four nodes
// fill one line, and the blocks start where the data's lines start, so a
// block is two lines.
//
// Element i of the series is the pair (low[i], high[i]); a line passes its
// values twice. An element is bad when either of its values is NaN or
// infinite: bad elements break lines, so a query reports them and the caller
// splits the range at them.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "workbench/plot/Fit.h"

namespace q7::plot {

class MinMaxPyramid {
public:
  // Points per node of the lowest level: queries read at most two partial
  // blocks raw; the pyramid holds about 1.4 bytes per point.
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kFanOut = 4;

  struct Summary {
    double min;
    double max;
    bool bad; // some element of the range is bad; then min and max are not meaningful
  };

  // The pyramid keeps the pointers: the series must stay where it is and
  // unchanged while the pyramid is used.
  void build(const double* low, const double* high, std::size_t count);
  // The series grew in place: its first size() elements are as before.
  void extend(std::size_t count);

  std::size_t size() const { return count_; }
  const double* low() const { return low_; }
  const double* high() const { return high_; }
  std::size_t bytes() const;

  Summary query(std::size_t begin, std::size_t end) const;
  // Asks the memory for what a query with a bound at `index` reads, ahead
  // of time: the raw block around it and its nodes on the levels that a
  // query of about `span` elements touches.
  void prefetch(std::size_t index, std::size_t span) const;
  // The first bad (good) element in [begin, end), or end.
  std::size_t findBad(std::size_t begin, std::size_t end) const;
  std::size_t findGood(std::size_t begin, std::size_t end) const;
  // The finite values of the whole series, what a fitting axis needs.
  Extents extents() const;

private:
  // The extremes of the elements below. A node with a bad element below has
  // a NaN minimum, and also a NaN maximum when all of them are bad: one
  // 16-byte read per node, where frames are bound by memory reads.
  struct Node {
    double min;
    double max;
  };
  static constexpr std::size_t kLine = 64;
  static_assert(sizeof(Node) * kFanOut == kLine, "a node's siblings fill one cache line");
  // Storage starting on a cache line, so that siblings share one.
  template <class T>
  struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kLine))); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(kLine)); }
    bool operator==(const LineAllocator&) const { return true; }
    bool operator!=(const LineAllocator&) const { return false; }
  };
  using Level = std::vector<Node, LineAllocator<Node>>;

  // Block b holds the elements [b * kBlock - shift_, (b + 1) * kBlock - shift_)
  // that exist.
  std::size_t blockBegin(std::size_t b) const { return b * kBlock > shift_ ? b * kBlock - shift_ : 0; }
  std::size_t blockEnd(std::size_t b) const { return std::min(count_, (b + 1) * kBlock - shift_); }

  void computeBlocks(std::size_t firstBlock);
  void computeParents(std::size_t level, std::size_t firstNode);
  std::size_t scanFor(std::size_t begin, std::size_t end, bool bad) const;
  std::size_t findBlock(std::size_t level, std::size_t node, std::size_t span, std::size_t begin, std::size_t end,
                        bool bad) const;
  std::size_t find(std::size_t begin, std::size_t end, bool bad) const;

  const double* low_ = nullptr;
  const double* high_ = nullptr;
  std::size_t count_ = 0;
  std::size_t shift_ = 0;
  std::vector<Level> levels_;
  Extents extents_;
};

} // namespace q7::plot
