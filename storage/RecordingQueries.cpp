// The read operations of an opened recording: signals by name, counts, time
// ranges, samples and min/max envelopes.
#include "storage/Recording.h"

#include "a2l/RawCodec.h"
#include "storage/GroupFileFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

namespace q7::storage {

namespace {

// Times are compared and interpolated in 128 bits, so no window, however
// wide, and no tolerance overflows.
__extension__ typedef __int128 Wide;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kMaxLevel = 15;
// An envelope is drawn about one column per pixel; far more is a mistake
// that must not turn into a huge allocation.
constexpr std::size_t kMaxColumns = std::size_t{1} << 24;

std::int64_t timestampOf(const GroupView& records, std::uint64_t i) { return loadLeI64(records.entry(i)); }

// First record in [lo, hi) with timestamp >= t; hi when none, lo when empty.
std::uint64_t lowerBound(const GroupView& records, std::uint64_t lo, std::uint64_t hi, Wide t) {
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (timestampOf(records, mid) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// First record in [0, count) with timestamp > t.
std::uint64_t upperBound(const GroupView& records, std::int64_t t) {
  std::uint64_t lo = 0;
  std::uint64_t hi = records.count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (timestampOf(records, mid) <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::uint64_t power16(std::uint32_t level) { return std::uint64_t{1} << (4 * level); }

// Timestamp of record i, from the time index when i starts or ends one of its
// `blocks` whole blocks. Column boundaries of an envelope mostly fall on block
// edges; the index is small and already being searched there, while the
// records at successive boundaries lie pages apart.
std::int64_t timestampAt(const GroupView& records, const GroupView& index, std::uint64_t blocks, std::uint64_t i) {
  const std::uint64_t k = i / kRecordsPerIndexEntry;
  if (k < blocks) {
    const std::uint64_t inBlock = i % kRecordsPerIndexEntry;
    if (inBlock == 0) return loadLeI64(index.entry(k));
    if (inBlock == kRecordsPerIndexEntry - 1) return loadLeI64(index.entry(k) + 8);
  }
  return timestampOf(records, i);
}

} // namespace

bool Recording::validSignal(SignalRef signal) const {
  return signal.group() < info.groups.size() && signal.signal() < info.groups[signal.group()].signals.size();
}

const SignalInfo& Recording::signalInfo(SignalRef signal) const {
  return info.groups[signal.group()].signals[signal.signal()];
}

double Recording::physicalAt(SignalRef signal, const GroupView& records, std::uint64_t index) const {
  const SignalInfo& s = signalInfo(signal);
  const std::uint8_t* record = records.entry(index) + 8;
  const std::uint32_t recordSize = info.groups[signal.group()].recordSize;
  const double raw = a2l::decodeRaw(s.type, s.byteOrder == a2l::ByteOrder::MsbFirst,
                                    std::span<const std::uint8_t>(record + s.recordOffset, recordSize - s.recordOffset),
                                    s.bitMask);
  return conversions_[signal.group()][signal.signal()].toPhysical(raw);
}

Sample Recording::readSample(SignalRef signal, const GroupView& records, std::uint64_t index) const {
  const SignalInfo& s = signalInfo(signal);
  const std::uint8_t* entry = records.entry(index);
  const std::uint32_t recordSize = info.groups[signal.group()].recordSize;
  Sample sample;
  sample.timestampNs = loadLeI64(entry);
  sample.raw = a2l::decodeRaw(s.type, s.byteOrder == a2l::ByteOrder::MsbFirst,
                              std::span<const std::uint8_t>(entry + 8 + s.recordOffset, recordSize - s.recordOffset),
                              s.bitMask);
  sample.value = conversions_[signal.group()][signal.signal()].toPhysical(sample.raw);
  return sample;
}

std::optional<SignalRef> Recording::findSignal(std::string_view name) const {
  std::string_view signalName = name;
  std::optional<std::string_view> ecu;
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    signalName = name.substr(colon + 1);
    const bool anyEcu = std::any_of(info.groups.begin(), info.groups.end(),
                                    [](const GroupInfo& group) { return !group.ecu.empty(); });
    if (anyEcu) ecu = name.substr(0, colon);
  }
  for (std::size_t g = 0; g < info.groups.size(); ++g) {
    const GroupInfo& group = info.groups[g];
    if (ecu && group.ecu != *ecu) continue;
    for (std::size_t s = 0; s < group.signals.size() && s <= 0xFFFF; ++s)
      if (group.signals[s].name == signalName)
        return SignalRef(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(s));
  }
  return std::nullopt;
}

std::uint64_t Recording::recordCount(std::uint16_t group) {
  if (group >= recordFiles_.size()) return 0;
  return groupViews(group).records.count;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Recording::timeRange(std::uint16_t group) {
  if (group >= recordFiles_.size()) return std::nullopt;
  const GroupView records = groupViews(group).records;
  if (records.count == 0) return std::nullopt;
  return std::make_pair(timestampOf(records, 0), timestampOf(records, records.count - 1));
}

Result<std::vector<Sample>> Recording::samples(SignalRef signal, std::int64_t t0, std::int64_t t1,
                                               std::size_t maxCount) {
  if (!validSignal(signal)) return Error{ErrorCode::notFound, "unknown signal"};
  std::vector<Sample> result;
  if (t1 <= t0 || maxCount == 0) return result;
  const GroupView records = groupViews(signal.group()).records;
  for (std::uint64_t i = lowerBound(records, 0, records.count, t0);
       i < records.count && result.size() < maxCount && timestampOf(records, i) < t1; ++i)
    result.push_back(readSample(signal, records, i));
  return result;
}

std::optional<Sample> Recording::sampleBefore(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal)) return std::nullopt;
  const GroupView records = groupViews(signal.group()).records;
  const std::uint64_t i = lowerBound(records, 0, records.count, t);
  if (i == 0) return std::nullopt;
  return readSample(signal, records, i - 1);
}

std::optional<Sample> Recording::sampleAfter(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal)) return std::nullopt;
  const GroupView records = groupViews(signal.group()).records;
  const std::uint64_t i = upperBound(records, t);
  if (i >= records.count) return std::nullopt;
  return readSample(signal, records, i);
}

std::optional<Sample> Recording::sampleAt(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal)) return std::nullopt;
  const GroupView records = groupViews(signal.group()).records;
  const std::uint64_t i = upperBound(records, t);
  if (i == 0) return std::nullopt;
  return readSample(signal, records, i - 1);
}

std::uint64_t Recording::indexedLowerBound(const GroupView& records, const GroupView& index, std::uint64_t from,
                                           std::int64_t t, std::int64_t tolerance) const {
  const std::uint64_t blocks = std::min(records.count / kRecordsPerIndexEntry, index.count);
  // First block at or after from / 16 whose first timestamp is >= t. An
  // envelope asks for the next column's boundary, which lies near `from`: the
  // search gallops ahead from there and halves only the last stretch, so it
  // reads a few entries close together rather than halving the whole index.
  std::uint64_t lo = from / kRecordsPerIndexEntry;
  std::uint64_t hi = blocks;
  const std::uint64_t begin = lo;
  for (std::uint64_t step = 1; lo < hi; step *= 2) {
    const std::uint64_t probe = std::min(hi, lo + step) - 1;
    if (loadLeI64(index.entry(probe)) >= t) {
      hi = probe;
      break;
    }
    lo = probe + 1;
  }
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (loadLeI64(index.entry(mid)) < t) lo = mid + 1;
    else hi = mid;
  }
  if (lo < blocks && lo >= begin) {
    const std::uint64_t k = lo;
    if (k == 0) return from;
    const std::int64_t previousLast = loadLeI64(index.entry(k - 1) + 8);
    if (previousLast < Wide{t} + tolerance) return std::max(from, k * kRecordsPerIndexEntry);
    return lowerBound(records, std::max(from, (k - 1) * kRecordsPerIndexEntry),
                      std::min(records.count, k * kRecordsPerIndexEntry), t);
  }
  const std::uint64_t start = blocks == 0 ? from : std::max(from, (blocks - 1) * kRecordsPerIndexEntry);
  return lowerBound(records, start, records.count, t);
}

void Recording::minMax(SignalRef signal, const GroupView& records, const GroupView* levels, std::uint32_t level,
                       std::uint64_t from, std::uint64_t to, double& min, double& max) const {
  if (from >= to) return;
  if (level == 0) {
    for (std::uint64_t i = from; i < to; ++i) {
      const double value = physicalAt(signal, records, i);
      if (std::isnan(value)) continue;
      if (value < min) min = value;
      if (value > max) max = value;
    }
    return;
  }
  const std::uint64_t c = power16(level);
  const GroupView& pyramid = levels[level];
  const std::uint64_t j = (from + c - 1) / c * c;
  const std::uint64_t e = std::min(to / c, pyramid.count) * c;
  if (j >= e) {
    minMax(signal, records, levels, level - 1, from, to, min, max);
    return;
  }
  minMax(signal, records, levels, level - 1, from, j, min, max);
  const std::size_t offset = 8 * std::size_t{signal.signal()};
  for (std::uint64_t k = j / c; k < e / c; ++k) {
    const std::uint8_t* entry = pyramid.entry(k) + offset;
    const float low = loadLeFloat(entry);
    if (std::isnan(low)) continue;
    const float high = loadLeFloat(entry + 4);
    if (low < min) min = low;
    if (high > max) max = high;
  }
  minMax(signal, records, levels, level - 1, e, to, min, max);
}

Result<std::vector<EnvelopeBucket>> Recording::envelope(SignalRef signal, std::int64_t t0, std::int64_t t1,
                                                        std::size_t columns) {
  if (!validSignal(signal)) return Error{ErrorCode::notFound, "unknown signal"};
  if (columns == 0 || t1 <= t0) return Error{ErrorCode::invalidArgument, "empty query"};
  if (columns > kMaxColumns) return Error{ErrorCode::invalidArgument, "too many columns"};

  const std::uint16_t group = signal.group();
  const GroupViews views = groupViews(group);
  const GroupView& records = views.records;
  const GroupView& index = views.index;
  const Wide span = Wide{t1} - t0;
  const std::uint64_t blocks = std::min(records.count / kRecordsPerIndexEntry, index.count);
  const auto timeOf = [&](std::uint64_t i) { return timestampAt(records, index, blocks, i); };
  const std::uint64_t first = indexedLowerBound(records, index, 0, t0, 0);
  const std::uint64_t end = indexedLowerBound(records, index, first, t1, 0);
  const std::uint64_t perColumn = (end - first) / columns;
  std::uint32_t level = 0;
  if (perColumn >= 32)
    while (level < kMaxLevel && perColumn >= 2 * power16(level + 1)) ++level;
  const std::uint64_t stride = power16(level);
  const Wide tolerance = level == 0 ? 0 : span / (2 * Wide(columns));

  // Each level is mapped once for the whole query.
  std::array<GroupView, kMaxLevel + 1> levels;
  for (std::uint32_t l = 1; l <= level; ++l) levels[l] = mapPyramid(group, l);

  std::vector<EnvelopeBucket> buckets(columns);
  std::uint64_t f = first;
  for (std::size_t n = 0; f < end; ++n) {
    std::uint64_t w = end;
    if (n + 1 < columns) {
      const Wide boundary = t0 + span * Wide(n + 1) / Wide(columns);
      const auto tn = static_cast<std::int64_t>(boundary); // within [t0, t1]
      w = indexedLowerBound(records, index, f, tn, static_cast<std::int64_t>(tolerance));
      if (w == f || timeOf(f) >= tn) continue;
      if (level >= 1) {
        // Move the boundary onto a block of the level when that costs at most
        // the tolerance, so the column's middle comes from whole entries.
        std::uint64_t j = (w + stride / 2) / stride * stride;
        j = std::clamp(j, f, end);
        if (j > w) {
          if (timeOf(j - 1) < boundary + tolerance) w = j;
        } else if (j < w) {
          if (timeOf(j) >= boundary - tolerance && w < end && timeOf(w) < boundary + 2 * tolerance && j > f)
            w = j;
        }
      }
    }
    double min = kInfinity;
    double max = -kInfinity;
    minMax(signal, records, levels.data(), level, f, w, min, max);
    EnvelopeBucket& bucket = buckets[n];
    bucket.firstNs = timeOf(f);
    bucket.lastNs = timeOf(w - 1);
    bucket.count = w - f;
    if (min > max) {
      bucket.min = std::numeric_limits<double>::quiet_NaN();
      bucket.max = std::numeric_limits<double>::quiet_NaN();
    } else {
      bucket.min = min;
      bucket.max = max;
    }
    if (n + 1 == columns) break;
    f = w;
  }
  return buckets;
}

std::string Recording::formatValue(SignalRef signal, const Sample& sample) const {
  if (!validSignal(signal)) return {};
  const a2l::Conversion& conversion = conversions_[signal.group()][signal.signal()];
  std::string text = conversion.format(sample.raw);
  const std::string& unit = signalInfo(signal).conversion.unit;
  if (!std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator) && !unit.empty()) text += " " + unit;
  return text;
}

} // namespace q7::storage
