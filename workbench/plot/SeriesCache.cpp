#include "workbench/plot/SeriesCache.h"

#include <cstring>

namespace q7::plot {
namespace {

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

void SeriesCache::takeSamples(Entry& entry) {
  const MinMaxPyramid& p = entry.pyramid;
  for (std::size_t s = 0; s < kSamples; ++s) {
    Sample& sample = entry.samples[s];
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
  return &pyramid;
}

void SeriesCache::sweep(int frame) {
  if (frame == lastSweep)
    return;
  lastSweep = frame;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (frame - it->second.lastFrame > kKeepFrames || frame < it->second.lastFrame)
      it = entries_.erase(it);
    else
      ++it;
  }
}

std::size_t SeriesCache::bytes() const {
  std::size_t total = 0;
  for (const auto& [key, entry] : entries_)
    total += key.size() + entry.pyramid.bytes();
  return total;
}

} // namespace q7::plot
