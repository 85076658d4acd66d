/*
 * Answers minimum, maximum and gap queries over index ranges by combining raw scans at the ends
 * with precomputed nodes between them. Building records the arrays and their alignment, then hands
 * over to the extension step, which computes blocks first and then each level of parents from the
 * one below, until a level has a single node. Queries climb from the blocks towards that root,
 * while searches for a bad or good element descend from it. Both rely on NaN markers in the nodes
 * to tell where gaps lie.
 */
#include "workbench/plot/MinMaxPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "workbench/plot/MinMaxScan.h"

namespace q7::plot {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

void MinMaxPyramid::build(const double* low, const double* high, std::size_t count) {
  low_ = low;
  high_ = high;
  count_ = 0;
  const auto address = reinterpret_cast<std::uintptr_t>(low);
  // Counts the doubles between the preceding cache line start and low. With low 24 bytes into a
  // line the shift is 3, so block 0 holds 13 elements and block 1 starts on a line. Only low
  // decides this; high uses the same block bounds.
  shift_ = address % sizeof(double) == 0 ? address % kLine / sizeof(double) : 0;
  levels_.clear();
  extents_ = {};
  extend(count);
}

// Recomputes only the nodes from the old end onwards, level by level; a count that is not larger
// changes nothing.
void MinMaxPyramid::extend(std::size_t count) {
  if (count <= count_)
    return;
  // The last block may have been partial: it is computed again with the rest.
  const std::size_t firstBlock = (count_ + shift_) / kBlock;
  count_ = count;
  if (levels_.empty())
    levels_.emplace_back();
  levels_[0].resize((count + shift_ + kBlock - 1) / kBlock);
  computeBlocks(firstBlock);
  // The first changed node of a level is the first changed block divided by the fan-out once per
  // level, so everything left of it stays valid.
  std::size_t first = firstBlock;
  for (std::size_t k = 0; levels_[k].size() > 1; ++k) {
    if (levels_.size() == k + 1)
      levels_.emplace_back();
    computeParents(k, first);
    first /= kFanOut;
  }
}

void MinMaxPyramid::computeBlocks(std::size_t firstBlock) {
  Level& bottom = levels_[0];
  for (std::size_t b = firstBlock; b < bottom.size(); ++b) {
    const std::size_t begin = blockBegin(b);
    const std::size_t end = blockEnd(b);
    const MinMax mm = scanMinMax(low_ + begin, high_ + begin, end - begin);
    if (!mm.bad) {
      bottom[b] = {mm.min, mm.max};
      // Extents only ever widen, so adding a recomputed block's values a second time does no harm.
      extents_.add(mm.min);
      extents_.add(mm.max);
      continue;
    }
    // A gap in the block: its finite values still count for the extents.
    bool all = true;
    for (std::size_t i = begin; i < end; ++i) {
      all &= isBad(low_[i]) || isBad(high_[i]);
      extents_.add(low_[i]);
      extents_.add(high_[i]);
    }
    // The 0.0 is no extreme; it only says that the block still has a good element.
    bottom[b] = {kNaN, all ? kNaN : 0.0};
  }
}

void MinMaxPyramid::computeParents(std::size_t k, std::size_t firstNode) {
  const Level& child = levels_[k];
  Level& parent = levels_[k + 1];
  parent.resize((child.size() + kFanOut - 1) / kFanOut);
  for (std::size_t p = firstNode / kFanOut; p < parent.size(); ++p) {
    const std::size_t end = std::min(child.size(), (p + 1) * kFanOut);
    Node n{kInf, -kInf};
    bool any = false;
    bool all = true;
    for (std::size_t c = p * kFanOut; c < end; ++c) {
      // A NaN child loses the comparisons in std::min and std::max, so these flags, not n, carry a
      // gap upwards.
      any |= std::isnan(child[c].min);
      all &= std::isnan(child[c].max);
      n.min = std::min(n.min, child[c].min);
      n.max = std::max(n.max, child[c].max);
    }
    parent[p] = any ? Node{kNaN, all ? kNaN : 0.0} : n;
  }
}

std::size_t MinMaxPyramid::bytes() const {
  std::size_t nodes = 0;
  for (const Level& level : levels_)
    nodes += level.capacity();
  return nodes * sizeof(Node);
}

// The range must not be empty, because the raw scan reads its first element. With no shift, [10,
// 200) scans 10..15 and 192..199 raw, takes blocks 1 to 3, then nodes 1 and 2 of the next level,
// which cover 64..191.
MinMaxPyramid::Summary MinMaxPyramid::query(std::size_t begin, std::size_t end) const {
  std::size_t lo = (begin + shift_ + kBlock - 1) / kBlock;
  std::size_t hi = (end + shift_) / kBlock;
  // No whole block fits inside the range, so a raw scan covers all of it.
  if (lo >= hi) {
    const MinMax mm = scanMinMax(low_ + begin, high_ + begin, end - begin);
    return {mm.min, mm.max, mm.bad};
  }
  Summary s{kInf, -kInf, false};
  auto raw = [&](std::size_t from, std::size_t to) {
    if (from >= to)
      return;
    const MinMax mm = scanMinMax(low_ + from, high_ + from, to - from);
    s.min = std::min(s.min, mm.min);
    s.max = std::max(s.max, mm.max);
    s.bad |= mm.bad;
  };
  raw(begin, blockBegin(lo));
  raw(blockBegin(hi), end);
  // On each level the nodes outside whole parents, from both ends inwards.
  for (std::size_t k = 0; lo < hi; ++k) {
    const Level& level = levels_[k];
    auto take = [&](std::size_t from, std::size_t to) {
      for (std::size_t n = from; n < to; ++n) {
        s.bad |= std::isnan(level[n].min);
        s.min = level[n].min < s.min ? level[n].min : s.min;
        s.max = level[n].max > s.max ? level[n].max : s.max;
      }
    };
    const std::size_t left = (lo + kFanOut - 1) / kFanOut * kFanOut;
    const std::size_t right = hi / kFanOut * kFanOut;
    // No whole parent lies between the bounds, so the remaining nodes are taken here and the climb
    // ends.
    if (left >= right) {
      take(lo, hi);
      break;
    }
    take(lo, left);
    take(right, hi);
    lo = left / kFanOut;
    hi = right / kFanOut;
  }
  return s;
}

// An index at or past the end is ignored. For a span of 1000 the levels with nodes of 16, 64 and
// 256 elements are fetched; 1024 exceeds it.
void MinMaxPyramid::prefetch(std::size_t index, std::size_t span) const {
  if (index >= count_)
    return;
  const std::size_t block = (index + shift_) / kBlock;
  const std::size_t first = blockBegin(block);
  for (std::size_t k = first; k < blockEnd(block); k += kLine / sizeof(double)) {
    __builtin_prefetch(low_ + k);
    if (high_ != low_)
      __builtin_prefetch(high_ + k);
  }
  // On each level whose nodes are shorter than the query, the query reads
  // the siblings on either side of the bound: one line.
  std::size_t node = block;
  std::size_t covered = kBlock;
  for (std::size_t k = 0; k < levels_.size() && covered <= span; ++k) {
    __builtin_prefetch(levels_[k].data() + node);
    node /= kFanOut;
    covered *= kFanOut;
  }
}

// Returns its own end when nothing matches, which find uses to tell a miss from a hit.
std::size_t MinMaxPyramid::scanFor(std::size_t begin, std::size_t end, bool bad) const {
  for (std::size_t i = begin; i < end; ++i)
    if ((isBad(low_[i]) || isBad(high_[i])) == bad)
      return i;
  return end;
}

// The first block of [begin, end) below node `node` of level `level`
// (which spans `span` blocks) that holds a bad (a good) element. Only the
// nodes along the two edges of the range can fail after their own node said
// yes, so this visits O(log n) nodes.
std::size_t MinMaxPyramid::findBlock(std::size_t level, std::size_t node, std::size_t span, std::size_t begin,
                                     std::size_t end, bool bad) const {
  const std::size_t first = node * span;
  const std::size_t last = std::min(first + span, levels_[0].size());
  const Node& n = levels_[level][node];
  // A NaN minimum means some element below is bad, a NaN maximum that none is good, so one node
  // can rule out its whole subtree.
  if (last <= begin || first >= end || (bad ? !std::isnan(n.min) : std::isnan(n.max)))
    return kNone;
  if (level == 0)
    return node;
  const std::size_t children = std::min(levels_[level - 1].size(), (node + 1) * kFanOut);
  for (std::size_t c = node * kFanOut; c < children; ++c) {
    const std::size_t found = findBlock(level - 1, c, span / kFanOut, begin, end, bad);
    if (found != kNone)
      return found;
  }
  return kNone;
}

// Searches in index order, so that the first match wins: the raw head, the whole blocks through
// the tree, then the raw tail.
std::size_t MinMaxPyramid::find(std::size_t begin, std::size_t end, bool bad) const {
  const std::size_t bb = (begin + shift_ + kBlock - 1) / kBlock;
  const std::size_t be = (end + shift_) / kBlock;
  if (bb >= be)
    return scanFor(begin, end, bad);
  const std::size_t head = scanFor(begin, blockBegin(bb), bad);
  if (head < blockBegin(bb))
    return head;
  // The number of blocks under the root: 4 for each level above the lowest, so three levels give
  // 16.
  std::size_t span = 1;
  for (std::size_t k = 1; k < levels_.size(); ++k)
    span *= kFanOut;
  const std::size_t block = findBlock(levels_.size() - 1, 0, span, bb, be, bad);
  // The node only promises a match somewhere in the block; the scan finds its exact index.
  if (block != kNone)
    return scanFor(blockBegin(block), blockEnd(block), bad);
  return scanFor(blockBegin(be), end, bad);
}

std::size_t MinMaxPyramid::findBad(std::size_t begin, std::size_t end) const { return find(begin, end, true); }

std::size_t MinMaxPyramid::findGood(std::size_t begin, std::size_t end) const { return find(begin, end, false); }

Extents MinMaxPyramid::extents() const { return extents_; }

} // namespace q7::plot
