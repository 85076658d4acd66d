/*
 * Finds or builds the pyramid of a long series and keeps the byte total of all entries in step
 * with the map. A lookup first sweeps out stale entries, then compares stored samples with the
 * data to choose between reuse, extension and rebuild. New samples are taken after each change,
 * and trimming follows if the total exceeds the budget. Whatever changes or erases an entry must
 * adjust bytes_ by the same bytesOf measure.
 */
#include "workbench/plot/SeriesCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace q7::plot {
namespace {

// Comparing bits lets a NaN match itself, which == would not, so gaps in the data don't force a
// rebuild.
std::uint64_t bitsOf(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The name plus the pointers: one label may draw several series (a band and
// its edge lines), each with its own pyramid.
std::string keyOf(std::string_view labelId, const double* low, const double* high) {
  std::string key(labelId);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&low), sizeof low);
  key.append(reinterpret_cast<const char*>(&high), sizeof high);
  return key;
}

} // namespace

std::size_t SeriesCache::bytesOf(const std::string& key, const Entry& entry) {
  return key.size() + sizeof(Entry) + entry.pyramid.bytes();
}

void SeriesCache::takeSamples(Entry& entry) {
  const MinMaxPyramid& p = entry.pyramid;
  for (std::size_t s = 0; s < kSamples; ++s) {
    Sample& sample = entry.samples[s];
    // Spreads the samples evenly, both ends included: 65536 points give 0, 4095, 8191 and so on up
    // to 65535. Needs at least one point, which kMinPoints ensures.
    sample.index = (p.size() - 1) * s / (kSamples - 1);
    sample.low = bitsOf(p.low()[sample.index]);
    sample.high = bitsOf(p.high()[sample.index]);
  }
}

bool SeriesCache::samplesMatch(const Entry& entry) {
  const MinMaxPyramid& p = entry.pyramid;
  for (const Sample& sample : entry.samples)
    if (bitsOf(p.low()[sample.index]) != sample.low || bitsOf(p.high()[sample.index]) != sample.high)
      return false;
  return true;
}

const MinMaxPyramid* SeriesCache::find(std::string_view labelId, const double* low, const double* high,
                                       std::size_t count, int frame) {
  sweep(frame);
  if (count < kMinPoints)
    return nullptr;
  const auto [it, inserted] = entries_.try_emplace(keyOf(labelId, low, high));
  Entry& entry = it->second;
  const std::size_t before = inserted ? 0 : bytesOf(it->first, entry);
  // Set before trim runs, which spares entries of this frame, so the returned pointer survives it.
  entry.lastFrame = frame;
  MinMaxPyramid& pyramid = entry.pyramid;
  // The samples lie within the old count, so they are read before anything
  // is rebuilt, and only while the series is no shorter than before.
  const bool same = !inserted && count >= pyramid.size() && samplesMatch(entry);
  if (same && count == pyramid.size())
    return &pyramid;
  if (same) {
    pyramid.extend(count);
  } else {
    pyramid.build(low, high, count);
    ++builds_;
  }
  takeSamples(entry);
  // If the entry shrank, the unsigned difference wraps, and the addition wraps back to the right
  // total.
  bytes_ += bytesOf(it->first, entry) - before;
  if (bytes_ > budget_)
    trim(frame);
  return &pyramid;
}

void SeriesCache::trim(int frame) {
  std::vector<std::pair<int, std::string>> unused;
  for (const auto& [key, entry] : entries_)
    if (entry.lastFrame != frame)
      unused.emplace_back(entry.lastFrame, key);
  // Oldest frame first; ties are ordered by key.
  std::sort(unused.begin(), unused.end());
  for (const auto& [lastFrame, key] : unused) {
    if (bytes_ <= budget_)
      break;
    const auto it = entries_.find(key);
    bytes_ -= bytesOf(it->first, it->second);
    entries_.erase(it);
  }
}

void SeriesCache::sweep(int frame) {
  if (frame == lastSweep)
    return;
  lastSweep = frame;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry last drawn in frame 100 stays through 220 and goes at 221. One from a later frame
    // than the current goes too, as the counter must have restarted.
    if (frame - it->second.lastFrame > kKeepFrames || frame < it->second.lastFrame) {
      bytes_ -= bytesOf(it->first, it->second);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

} // namespace q7::plot
