// The read operations of an opened recording: signals by name, counts, time
// ranges, samples and min/max envelopes.
#include "storage/Recording.h"

#include "a2l/RawCodec.h"
#include "platform/ProcessServices.h"
#include "storage/BlockSums.h"
#include "storage/DataGapText.h"
#include "storage/FloatBounds.h"
#include "storage/GroupFileFormat.h"
#include "storage/RecordingPaths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <unordered_map>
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

using GroupRecords = Recording::GroupRecords;

// First slot in [lo, hi) with time >= t; hi when none, lo when empty. The
// slots are checked first.
std::uint64_t lowerBound(GroupRecords& records, std::uint64_t lo, std::uint64_t hi, Wide t) {
  records.check(lo, hi);
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (records.time(mid) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::uint64_t power16(std::uint32_t level) { return std::uint64_t{1} << (4 * level); }

// Time of slot i, from the time index when i starts or ends one of the whole
// blocks and is kept. Column boundaries of an envelope mostly fall on block
// edges; the index is small and already being searched there, while the
// records at successive boundaries lie pages apart.
std::int64_t timestampAt(GroupRecords& records, std::uint64_t i) {
  const std::uint64_t k = i / kRecordsPerIndexEntry;
  if (k < records.indexBlocks() && !records.lost(i)) {
    const std::uint64_t inBlock = i % kRecordsPerIndexEntry;
    if (inBlock == 0) return records.blockFirst(k);
    if (inBlock == kRecordsPerIndexEntry - 1) return records.blockLast(k);
  }
  records.check(i, i + 1);
  return records.time(i);
}

// The kept slot at or before / after a slot that is checked on the way.
std::optional<std::uint64_t> keptAtOrBefore(GroupRecords& records, std::uint64_t slot) {
  for (;;) {
    records.check(slot, slot + 1);
    if (!records.lost(slot)) return slot;
    const auto before = records.layout->keptBefore(slot);
    if (!before) return std::nullopt;
    slot = *before; // checked on the next turn
  }
}

std::optional<std::uint64_t> keptAtOrAfter(GroupRecords& records, std::uint64_t slot) {
  while (slot < records.slots()) {
    records.check(slot, slot + 1);
    if (!records.lost(slot)) return slot;
    slot = records.layout->keptFrom(slot);
  }
  return std::nullopt;
}

// Reads ahead through the records of slots [from, to) while it stands, where
// they span more than kReadAheadFrom bytes (a record file's mapping is read
// page by page otherwise, which is slow for a walk through many records);
// page by page again after.
class RecordsReadInOrder {
public:
  static constexpr std::uint64_t kReadAheadFrom = std::uint64_t{1} << 20;

  RecordsReadInOrder(const GroupRecords& records, std::uint64_t from, std::uint64_t to) {
    to = std::min(to, records.slots());
    if (from >= to || !records.records.mapping) return;
    const std::uint64_t begin = records.layout->offsetOf(from);
    const std::uint64_t end = std::min(records.layout->offsetOf(to - 1) + records.records.entrySize,
                                       records.records.mapping->size);
    if (end <= begin || end - begin < kReadAheadFrom) return;
    mapping_ = records.records.mapping;
    begin_ = begin;
    end_ = end;
    mapping_->advise(begin_, end_, platform::MappedAccess::inOrder);
  }
  ~RecordsReadInOrder() {
    if (mapping_) mapping_->advise(begin_, end_, platform::MappedAccess::scattered);
  }
  RecordsReadInOrder(const RecordsReadInOrder&) = delete;
  RecordsReadInOrder& operator=(const RecordsReadInOrder&) = delete;

private:
  std::shared_ptr<RecordingMapping> mapping_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
};

} // namespace

namespace {

std::span<const std::uint8_t> signalBytes(const SignalInfo& signal, const std::uint8_t* record, std::uint32_t recordSize) {
  return {record + signal.recordOffset, recordSize - signal.recordOffset};
}

// The exact integer of a signal of 64-bit integers in a record, signed where
// its type is.
std::optional<Wide> exactIntegerAt(const SignalInfo& signal, const std::uint8_t* record, std::uint32_t recordSize) {
  const auto bits = a2l::decodeRawInteger(signal.type, signal.byteOrder == a2l::ByteOrder::MsbFirst,
                                          signalBytes(signal, record, recordSize), signal.bitMask);
  if (!bits) return std::nullopt;
  return signal.type == a2l::DataType::A_INT64 ? Wide{static_cast<std::int64_t>(*bits)} : Wide{*bits};
}

} // namespace

bool holdsExactIntegers(const SignalInfo& signal) {
  if (signal.type != a2l::DataType::A_UINT64 && signal.type != a2l::DataType::A_INT64) return false;
  const a2l::ConversionSpec& conversion = signal.conversion;
  return conversion.type == a2l::ConversionType::IDENTICAL ||
         (conversion.type == a2l::ConversionType::LINEAR && conversion.linear[0] == 1 && conversion.linear[1] == 0);
}

bool Recording::validSignal(SignalRef signal) const {
  return signal.group() < info.groups.size() && signal.signal() < info.groups[signal.group()].signals.size();
}

const SignalInfo& Recording::signalInfo(SignalRef signal) const {
  return info.groups[signal.group()].signals[signal.signal()];
}

double Recording::physicalAt(SignalRef signal, const GroupRecords& records, std::uint64_t slot) const {
  const SignalInfo& s = signalInfo(signal);
  const std::uint8_t* record = records.entry(slot) + 8;
  const std::uint32_t recordSize = info.groups[signal.group()].recordSize;
  const double raw =
      a2l::decodeRaw(s.type, s.byteOrder == a2l::ByteOrder::MsbFirst, signalBytes(s, record, recordSize), s.bitMask);
  return conversions_[signal.group()][signal.signal()].toPhysical(raw);
}

Sample Recording::readSample(SignalRef signal, const GroupRecords& records, std::uint64_t slot) const {
  const SignalInfo& s = signalInfo(signal);
  const std::uint8_t* entry = records.entry(slot);
  const std::uint32_t recordSize = info.groups[signal.group()].recordSize;
  Sample sample;
  sample.timestampNs = loadLeI64(entry);
  const std::span<const std::uint8_t> bytes = signalBytes(s, entry + 8, recordSize);
  sample.raw = a2l::decodeRaw(s.type, s.byteOrder == a2l::ByteOrder::MsbFirst, bytes, s.bitMask);
  sample.value = conversions_[signal.group()][signal.signal()].toPhysical(sample.raw);
  if (s.type == a2l::DataType::A_UINT64 || s.type == a2l::DataType::A_INT64)
    sample.rawInteger = a2l::decodeRawInteger(s.type, s.byteOrder == a2l::ByteOrder::MsbFirst, bytes, s.bitMask);
  return sample;
}

namespace {

// Up to five digits: a group number (groups are numbered 0..65535).
bool looksLikeGroupNumber(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// How a group is named in a NAME@GROUP: its name where that names it alone
// among `groups` and cannot be taken for a number or another part of the
// name, else its number.
std::string groupPart(const RecordingInfo& info, std::size_t group, const std::vector<std::size_t>& groups) {
  const std::string& name = info.groups[group].name;
  bool alone = !name.empty() && !looksLikeGroupNumber(name) && name.find_first_of("@:") == std::string::npos;
  for (const std::size_t other : groups)
    if (other != group && info.groups[other].name == name) alone = false;
  return alone ? name : std::to_string(group);
}

std::string groupLabel(const RecordingInfo& info, std::size_t group) {
  const GroupInfo& g = info.groups[group];
  return std::to_string(group) + " \"" + g.name + "\"" + (g.ecu.empty() ? "" : " of " + g.ecu);
}

} // namespace

Result<SignalRef> Recording::lookupSignal(std::string_view text) const {
  std::string_view name = text;
  std::optional<std::string_view> ecu;
  const bool anyEcu = std::any_of(info.groups.begin(), info.groups.end(),
                                  [](const GroupInfo& group) { return !group.ecu.empty(); });
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (anyEcu) ecu = name.substr(0, colon);
    name = name.substr(colon + 1);
  }
  std::optional<std::string_view> group;
  if (const std::size_t at = name.rfind('@'); at != std::string_view::npos) {
    group = name.substr(at + 1);
    name = name.substr(0, at);
  }
  // A plain number and its flag, not an optional, which GCC's optimizer takes
  // for unset where it is read.
  const bool byNumber = group && looksLikeGroupNumber(*group);
  const std::size_t number = byNumber ? std::stoul(std::string(*group)) : 0;
  std::vector<SignalRef> found;
  for (std::size_t g = 0; g < info.groups.size(); ++g) {
    const GroupInfo& candidate = info.groups[g];
    if (ecu && candidate.ecu != *ecu) continue;
    if (group && (byNumber ? g != number : candidate.name != *group)) continue;
    for (std::size_t s = 0; s < candidate.signals.size() && s <= 0xFFFF; ++s)
      if (candidate.signals[s].name == name) {
        found.push_back(SignalRef(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(s)));
        break;
      }
  }
  if (found.empty()) return Error{ErrorCode::notFound, "signal " + std::string(text) + " not found"};
  if (found.size() == 1) return found.front();
  // Each group the name stands in, and a name that selects it alone.
  std::vector<std::size_t> groups;
  for (const SignalRef ref : found) groups.push_back(ref.group());
  const bool ecusDiffer = std::any_of(groups.begin(), groups.end(), [&](std::size_t g) {
    return info.groups[g].ecu != info.groups[groups.front()].ecu;
  });
  std::string listed;
  std::string names;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::size_t g = groups[i];
    const char* separator = i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ";
    listed += separator + groupLabel(info, g);
    std::vector<std::size_t> sameEcu;
    for (const std::size_t other : groups)
      if (info.groups[other].ecu == info.groups[g].ecu) sameEcu.push_back(other);
    std::string unique = (ecusDiffer && anyEcu ? info.groups[g].ecu + ":" : std::string(ecu ? std::string(*ecu) + ":" : ""));
    unique += std::string(name);
    if (sameEcu.size() > 1 || !(ecusDiffer && anyEcu)) unique += "@" + groupPart(info, g, sameEcu);
    names += (i == 0 ? "" : i + 1 == groups.size() ? " or " : ", ") + unique;
  }
  return Error{ErrorCode::invalidArgument,
               "signal " + std::string(text) + " stands in groups " + listed + ": name one as " + names};
}

std::optional<SignalRef> Recording::findSignal(std::string_view name) const {
  auto found = lookupSignal(name);
  if (!found) return std::nullopt;
  return found.value();
}

std::string uniqueSignalName(const RecordingInfo& info, std::size_t group, std::size_t signal) {
  if (group >= info.groups.size() || signal >= info.groups[group].signals.size()) return {};
  const GroupInfo& own = info.groups[group];
  const std::string& name = own.signals[signal].name;
  std::vector<std::size_t> groups;
  for (std::size_t g = 0; g < info.groups.size(); ++g) {
    const GroupInfo& other = info.groups[g];
    if (other.ecu != own.ecu) continue;
    if (std::any_of(other.signals.begin(), other.signals.end(),
                    [&](const SignalInfo& candidate) { return candidate.name == name; }))
      groups.push_back(g);
  }
  if (groups.size() <= 1) return name;
  return name + "@" + groupPart(info, group, groups);
}

std::string Recording::uniqueName(SignalRef signal) const {
  if (!validSignal(signal)) return {};
  return uniqueSignalName(info, signal.group(), signal.signal());
}

std::uint64_t Recording::recordCount(std::uint16_t group) {
  if (group >= recordFiles_.size()) return 0;
  const GroupRecords records = groupRecords(group);
  return records.slots() - records.layout->lostSlots;
}

namespace {

// Whether another program cut the view's file short since it was mapped:
// a read there found zeros, where no file lay behind a page, or in the
// last page's part past the new end, which reads as zeros without a fault.
bool cutUnder(const GroupView& view, bool lookAtTheFile) {
  const RecordingMapping* file = view.mapping ? view.mapping->file() : nullptr;
  if (file == nullptr) return false;
  if (file->view.cutShort()) return true;
  if (!lookAtTheFile) return false;
  const auto size = platform::fileSize(file->path);
  return size && *size < file->size;
}

// A query that reads a file cut short under it answers again from what is
// left, at most this often.
constexpr int kReadsOfACutFile = 3;

} // namespace

template <class Query, class Answer>
Answer Recording::fromWholeReads(std::uint16_t group, const Query& query, Answer gone) {
  for (int attempt = 0; attempt < kReadsOfACutFile; ++attempt) {
    GroupRecords records = groupRecords(group);
    Answer answer = query(records);
    // The records are looked at in the file too: a cut within their last
    // page would show its zeros as records.
    if (!cutUnder(records.records, true) && !cutUnder(records.index, false)) return answer;
    tellCut(records);
  }
  return gone;
}

void Recording::tellCut(const GroupRecords& cut) {
  // The files are mapped again at their new size.
  GroupRecords now = groupRecords(cut.group);
  if (cutUnder(cut.index, false)) {
    const std::filesystem::path& file = indexFiles_[cut.group].path;
    noteSideDamage(cut.group, file, platform::pathToUtf8(file) + ": cut short while it was read: read again");
  }
  if (!cutUnder(cut.records, true)) return;
  const std::filesystem::path& file = recordFiles_[cut.group].path;
  std::string text = platform::pathToUtf8(file) + ": cut short while it was read";
  if (now.slots() < cut.slots()) {
    text += ": records " + std::to_string(now.slots()) + " to " + std::to_string(cut.slots() - 1);
    if (const auto last = now.slots() == 0 ? std::nullopt : keptAtOrBefore(now, now.slots() - 1)) {
      char after[64];
      std::snprintf(after, sizeof after, " (after %.3f s)", secondsAfter(now.time(*last), info.startHostNs));
      text += after;
    }
    text += " went";
  }
  noteSideDamage(cut.group, file, text, true);
}

std::optional<std::pair<std::int64_t, std::int64_t>> Recording::timeRange(std::uint16_t group) {
  if (group >= recordFiles_.size()) return std::nullopt;
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  return fromWholeReads(group, [](GroupRecords& records) -> Range {
    if (records.slots() == 0) return std::nullopt;
    const auto first = keptAtOrAfter(records, 0);
    const auto last = keptAtOrBefore(records, records.slots() - 1);
    if (!first || !last) return std::nullopt;
    return std::make_pair(records.time(*first), records.time(*last));
  }, Range{});
}

namespace {

Error cutAgainAndAgain(const std::filesystem::path& file) {
  return Error{ErrorCode::ioError, platform::pathToUtf8(file) + " was cut short each time it was read"};
}

} // namespace

Result<std::vector<Sample>> Recording::samples(SignalRef signal, std::int64_t t0, std::int64_t t1,
                                               std::size_t maxCount) {
  if (!validSignal(signal)) return Error{ErrorCode::notFound, "unknown signal"};
  if (t1 <= t0 || maxCount == 0) return std::vector<Sample>{};
  using Answer = Result<std::vector<Sample>>;
  return fromWholeReads(signal.group(), [&](GroupRecords& records) -> Answer {
    std::vector<Sample> result;
    const std::uint64_t first = indexedLowerBound(records, 0, t0, 0);
    const std::uint64_t end = indexedLowerBound(records, first, t1, 0);
    const RecordsReadInOrder walk(records, first, first + std::min<std::uint64_t>(end - first, maxCount));
    for (auto i = keptAtOrAfter(records, first);
         i && result.size() < maxCount && records.time(*i) < t1; i = keptAtOrAfter(records, *i + 1))
      result.push_back(readSample(signal, records, *i));
    return result;
  }, Answer{cutAgainAndAgain(recordFiles_[signal.group()].path)});
}

std::optional<Sample> Recording::sampleBefore(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal)) return std::nullopt;
  return fromWholeReads(signal.group(), [&](GroupRecords& records) -> std::optional<Sample> {
    const std::uint64_t i = indexedLowerBound(records, 0, t, 0);
    if (i == 0) return std::nullopt;
    const auto kept = keptAtOrBefore(records, i - 1);
    if (!kept) return std::nullopt;
    return readSample(signal, records, *kept);
  }, std::optional<Sample>{});
}

std::optional<Sample> Recording::sampleAfter(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal) || t == INT64_MAX) return std::nullopt;
  return fromWholeReads(signal.group(), [&](GroupRecords& records) -> std::optional<Sample> {
    const auto kept = keptAtOrAfter(records, indexedLowerBound(records, 0, t + 1, 0));
    if (!kept) return std::nullopt;
    return readSample(signal, records, *kept);
  }, std::optional<Sample>{});
}

std::optional<Sample> Recording::sampleAt(SignalRef signal, std::int64_t t) {
  if (!validSignal(signal)) return std::nullopt;
  return fromWholeReads(signal.group(), [&](GroupRecords& records) -> std::optional<Sample> {
    const std::uint64_t i = t == INT64_MAX ? records.slots() : indexedLowerBound(records, 0, t + 1, 0);
    if (i == 0) return std::nullopt;
    const auto kept = keptAtOrBefore(records, i - 1);
    if (!kept) return std::nullopt;
    return readSample(signal, records, *kept);
  }, std::optional<Sample>{});
}

std::uint64_t Recording::indexedLowerBound(GroupRecords& records, std::uint64_t from, std::int64_t t,
                                           std::int64_t tolerance, std::optional<std::uint64_t> near) const {
  const std::uint64_t blocks = records.indexBlocks();
  // First block at or after from / 16 whose first timestamp is >= t. The
  // search gallops from where the answer is expected (`near`, else `from`)
  // and halves only the last stretch, so it reads a few entries close
  // together rather than halving the whole index: an envelope's column
  // boundaries each cost a page or two of the index, however long it is.
  std::uint64_t lo = from / kRecordsPerIndexEntry;
  std::uint64_t hi = blocks;
  const std::uint64_t begin = lo;
  bool bracketed = false;
  if (near && lo < hi) {
    const std::uint64_t guess = std::clamp(*near / kRecordsPerIndexEntry, lo, hi - 1);
    if (records.blockFirst(guess) >= t) {
      // Back from the guess to a block that begins before t.
      hi = guess;
      for (std::uint64_t step = 1; lo < hi; step *= 2) {
        const std::uint64_t probe = hi - lo > step ? hi - step : lo;
        if (records.blockFirst(probe) < t) {
          lo = probe + 1;
          break;
        }
        hi = probe;
      }
      bracketed = true;
    } else {
      lo = guess + 1;
    }
  }
  for (std::uint64_t step = 1; lo < hi && !bracketed; step *= 2) {
    const std::uint64_t probe = std::min(hi, lo + step) - 1;
    if (records.blockFirst(probe) >= t) {
      hi = probe;
      break;
    }
    lo = probe + 1;
  }
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (records.blockFirst(mid) < t) lo = mid + 1;
    else hi = mid;
  }
  if (lo < blocks && lo >= begin) {
    const std::uint64_t k = lo;
    if (k == 0) return from;
    const std::int64_t previousLast = records.blockLast(k - 1);
    if (previousLast < Wide{t} + tolerance) return std::max(from, k * kRecordsPerIndexEntry);
    return lowerBound(records, std::max(from, (k - 1) * kRecordsPerIndexEntry),
                      std::min(records.slots(), k * kRecordsPerIndexEntry), t);
  }
  const std::uint64_t start = blocks == 0 ? from : std::max(from, (blocks - 1) * kRecordsPerIndexEntry);
  return lowerBound(records, start, records.slots(), t);
}

namespace {

// The union of the float bounds of entries [first, first + count) of a
// level: a NaN pair (no valid value) adds nothing; none valid: NaN.
std::pair<float, float> unionOf(const GroupView& level, std::uint64_t first, std::uint64_t count, std::size_t offset) {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  bool any = false;
  for (std::uint64_t k = first; k < first + count; ++k) {
    const std::uint8_t* bounds = level.entry(k) + offset;
    const float entryLow = loadLeFloat(bounds);
    if (std::isnan(entryLow)) continue;
    any = true;
    low = std::min(low, entryLow);
    high = std::max(high, loadLeFloat(bounds + 4));
  }
  if (!any) return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  return {low, high};
}

bool sameBounds(std::pair<float, float> a, float low, float high) {
  if (std::isnan(low)) return std::isnan(a.first);
  return a.first == low && a.second == high;
}

// The physical values an integer type's raw values give through an identity
// or linear conversion; nothing for other types and conversions.
std::optional<std::pair<double, double>> integerRange(a2l::DataType type, const a2l::Conversion& conversion) {
  double lowest = 0;
  double highest = 0;
  switch (type) {
  case a2l::DataType::UBYTE: highest = 255; break;
  case a2l::DataType::SBYTE: lowest = -128, highest = 127; break;
  case a2l::DataType::UWORD: highest = 65535; break;
  case a2l::DataType::SWORD: lowest = -32768, highest = 32767; break;
  case a2l::DataType::ULONG: highest = 4294967295.0; break;
  case a2l::DataType::SLONG: lowest = -2147483648.0, highest = 2147483647.0; break;
  case a2l::DataType::A_UINT64: highest = 18446744073709551615.0; break;
  case a2l::DataType::A_INT64: lowest = -9223372036854775808.0, highest = 9223372036854775807.0; break;
  default: return std::nullopt;
  }
  if (std::holds_alternative<a2l::Conversion::Identity>(conversion.evaluator) ||
      std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator))
    return std::make_pair(lowest, highest);
  if (const auto* linear = std::get_if<a2l::Conversion::Linear>(&conversion.evaluator)) {
    const double a = conversion.toPhysical(lowest);
    const double b = conversion.toPhysical(highest);
    if (!std::isfinite(a) || !std::isfinite(b) || linear->a == 0) return std::nullopt;
    return std::make_pair(std::min(a, b), std::max(a, b));
  }
  return std::nullopt;
}

} // namespace

// The pyramid levels of one group as one query of one signal maps them,
// each on first use, with what the query found of their entries.
struct Recording::PyramidLevels {
  PyramidLevels(Recording& recording, SignalRef signal, const GroupView& sumView)
      : recording(recording), group(signal.group()), offset(8 * std::size_t{signal.signal()}),
        conversion(recording.conversions_[signal.group()][signal.signal()]), sums(sumView) {
    const a2l::DataType type = recording.signalInfo(signal).type;
    if (const auto range = integerRange(type, conversion))
      allowed = std::make_pair(floatAtOrBelow(range->first), floatAtOrAbove(range->second));
    exact = type <= a2l::DataType::A_INT64; // the integer types come first
    linear = std::holds_alternative<a2l::Conversion::Identity>(conversion.evaluator) ||
             std::holds_alternative<a2l::Conversion::Verbal>(conversion.evaluator) ||
             std::holds_alternative<a2l::Conversion::Linear>(conversion.evaluator);
  }

  const GroupView& operator[](std::uint32_t level) {
    if (!mapped[level]) {
      views[level] = recording.mapPyramid(group, level);
      mapped[level] = true;
    }
    return views[level];
  }

  // Entry `entry` failed its sums: every entry of the pages that failed is
  // noted, so that the warning names the damage whatever the query read.
  void noteFailedPages(std::uint32_t level, std::uint64_t entry) {
    const GroupView& view = (*this)[level];
    const std::uint64_t size = view.entrySize;
    const std::uint64_t from = kFileHeaderSize + entry * size;
    for (std::uint64_t block = from / kSumBlockBytes; block <= (from + size - 1) / kSumBlockBytes; ++block) {
      const auto verdict = verdicts[level].find(block);
      if (verdict == verdicts[level].end() || verdict->second != SumVerdict::fails) continue;
      const std::uint64_t begin = block * kSumBlockBytes;
      const std::uint64_t first = begin <= kFileHeaderSize ? 0 : (begin - kFileHeaderSize) / size;
      const std::uint64_t end = std::min(view.count, (begin + kSumBlockBytes - kFileHeaderSize + size - 1) / size);
      for (std::uint64_t k = first; k < end; ++k) failedSums[level].insert(k);
    }
  }

  // An entry of a level against the block sums of the pages it lies in.
  SumVerdict entryVerdict(std::uint32_t level, std::uint64_t entry) {
    const GroupView& view = (*this)[level];
    if (!sums.present() || !view.mapping) return SumVerdict::unsummed;
    const std::uint64_t from = kFileHeaderSize + entry * view.entrySize;
    const SummedFile file{sumPyramidFile(level), view.entrySize, power16(level)};
    return verifySpan(from, from + view.entrySize, 0, [&](std::uint64_t block, std::uint64_t at) {
      const auto [it, fresh] = verdicts[level].try_emplace(block, SumVerdict::unsummed);
      if (fresh && at < view.mapping->size) {
        const std::uint64_t length = std::min<std::uint64_t>(kSumBlockBytes, view.mapping->size - at);
        it->second = sums.verify(file, block, {view.mapping->data + at, static_cast<std::size_t>(length)});
      }
      return it->second;
    });
  }

  std::pair<float, float> bounds(std::uint32_t level, std::uint64_t entry) {
    const std::uint8_t* own = (*this)[level].entry(entry) + offset;
    return {loadLeFloat(own), loadLeFloat(own + 4)};
  }

  // Whether the 16 entries of `level` under entry `parent` of the level
  // above add up to it exactly, as the writer makes them: each level's
  // bounds are rounded outward from the exact results, so the lowest of 16
  // rounded minima is the rounded minimum of all.
  bool siblingsAddUp(std::uint32_t level, std::uint64_t parent) {
    const auto [it, fresh] = siblingsAgree[level].try_emplace(parent, false);
    if (fresh) {
      const auto [low, high] = bounds(level + 1, parent);
      it->second = sameBounds(unionOf((*this)[level], parent * kPyramidFanOut, kPyramidFanOut, offset), low, high);
    }
    return it->second;
  }

  // The exact value that a float bound of an integer signal stands for, when
  // only one raw value rounds to it; without that, empty (the records
  // below it tell). A bound of other signals is its own value.
  std::optional<double> exactBound(float bound, bool low) const {
    if (!exact || !std::isfinite(bound)) return bound;
    if (!linear) return std::nullopt;
    const double a = conversion.toPhysical(1.0) - conversion.toPhysical(0.0);
    const double b = conversion.toPhysical(0.0);
    if (!(a != 0) || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    const auto roundsTo = [&](double raw) {
      const double value = conversion.toPhysical(raw);
      return !std::isnan(value) && (low ? floatAtOrBelow(value) : floatAtOrAbove(value)) == bound;
    };
    const double guess = std::round((static_cast<double>(bound) - b) / a);
    if (!std::isfinite(guess) || std::fabs(guess) > 9007199254740992.0) return std::nullopt;
    std::optional<double> found;
    // The raw values that round to the bound lie side by side around the guess.
    for (double raw = guess - 2; raw <= guess + 2; ++raw) {
      if (!roundsTo(raw)) continue;
      if (found || roundsTo(raw - 1) || roundsTo(raw + 1)) return std::nullopt;
      found = conversion.toPhysical(raw);
    }
    return found;
  }

  Recording& recording;
  const std::uint16_t group;
  const std::size_t offset; // of the signal's bounds in an entry
  const a2l::Conversion& conversion;
  // Integers: min and max are exact; identity or linear: an exact value may
  // follow from a float bound.
  bool exact = false;
  bool linear = false;
  std::optional<std::pair<float, float>> allowed; // the bounds the type's raw values allow
  std::array<GroupView, kMaxLevel + 2> views{};
  std::array<bool, kMaxLevel + 2> mapped{};
  std::array<std::unordered_map<std::uint64_t, bool>, kMaxLevel + 2> siblingsAgree;
  // Entries found wrong, per level, for the warning: by the levels around
  // them, and by their block sums.
  std::array<std::set<std::uint64_t>, kMaxLevel + 2> damaged;
  std::array<std::set<std::uint64_t>, kMaxLevel + 2> failedSums;
  BlockSums sums;
  std::array<std::unordered_map<std::uint64_t, SumVerdict>, kMaxLevel + 2> verdicts; // per level, by block
};

// What a walk over records and pyramid entries found so far: min and max in
// doubles and, for a signal of exact integers, the same exactly, which the
// doubles round above 2^53.
struct Recording::Extremes {
  explicit Extremes(bool integers) : integers(integers) {}

  // A value that a record holds, with its exact integer where kept.
  void add(double value, std::optional<Wide> integer) {
    min = std::min(min, value);
    max = std::max(max, value);
    if (!integers) return;
    if (!integer) {
      exact = false;
      return;
    }
    lowest = lowest ? std::min(*lowest, *integer) : *integer;
    highest = highest ? std::max(*highest, *integer) : *integer;
  }
  // A believed entry's exact bound (an integer below 2^53 where exact).
  void addLow(double value) {
    min = std::min(min, value);
    if (integers) lowest = lowest ? std::min(*lowest, static_cast<Wide>(value)) : static_cast<Wide>(value);
  }
  void addHigh(double value) {
    max = std::max(max, value);
    if (integers) highest = highest ? std::max(*highest, static_cast<Wide>(value)) : static_cast<Wide>(value);
  }

  // Whether values no lower than `low` (no higher than `high`) can lower
  // min (raise max). The doubles of different integers may be equal, so
  // for integers the exact ones decide.
  bool canLower(float low) const {
    if (!integers) return low < min;
    if (!lowest) return true;
    if (!(std::fabs(low) < kBeyondIntegers)) return low < 0;
    return static_cast<Wide>(std::ceil(static_cast<double>(low))) < *lowest;
  }
  bool canRaise(float high) const {
    if (!integers) return high > max;
    if (!highest) return true;
    if (!(std::fabs(high) < kBeyondIntegers)) return high > 0;
    return static_cast<Wide>(std::floor(static_cast<double>(high))) > *highest;
  }

  // Beyond every 64-bit integer, within what 128 bits hold.
  static constexpr double kBeyondIntegers = 0x1p100;

  const bool integers;
  double min = kInfinity;
  double max = -kInfinity;
  bool exact = true; // every value taken was read exactly
  std::optional<Wide> lowest;
  std::optional<Wide> highest;
};

// An entry of level L is believed where it lies within what its type
// allows and, with the 15 beside it, adds up to the entry above it (or lies
// within the entry of the next level the file of which holds one, where the
// level above is missing); where no level holds one above it, where it is
// exactly what its 16 entries below hold. Empty where nothing tells (the
// newest entries of level 1).
std::optional<bool> Recording::pyramidEntryHolds(PyramidLevels& levels, std::uint32_t level, std::uint64_t entry) {
  const auto [low, high] = levels.bounds(level, entry);
  if (std::isnan(low)) return true; // adds nothing
  if (std::isnan(high) || low > high) return false;
  if (levels.allowed && (low < levels.allowed->first || high > levels.allowed->second)) return false;
  // An entry above found wrong by this query says nothing of the ones below it.
  const auto believed = [&](std::uint32_t up, std::uint64_t covering) {
    return levels.damaged[up].count(covering) == 0 && levels.entryVerdict(up, covering) != SumVerdict::fails;
  };
  const std::uint64_t parent = entry / kPyramidFanOut;
  if (const GroupView& above = levels[level + 1]; above.mapping && parent < above.count &&
                                                  levels[level].count >= (parent + 1) * kPyramidFanOut &&
                                                  believed(level + 1, parent))
    return levels.siblingsAddUp(level, parent);
  for (std::uint32_t up = level + 1; up <= kMaxLevel + 1; ++up) {
    const GroupView& higher = levels[up];
    if (!higher.mapping) continue; // a level whose file is missing: the next one up
    const std::uint64_t covering = entry >> (4 * (up - level));
    if (covering >= higher.count) break;
    if (!believed(up, covering)) continue;
    const auto [parentLow, parentHigh] = levels.bounds(up, covering);
    return !std::isnan(parentLow) && low >= parentLow && high <= parentHigh;
  }
  if (level == 1) return std::nullopt; // the 16 records themselves are as cheap to read
  const GroupView& below = levels[level - 1];
  if (!below.mapping || below.count < (entry + 1) * kPyramidFanOut) return std::nullopt;
  return sameBounds(unionOf(below, entry * kPyramidFanOut, kPyramidFanOut, levels.offset), low, high);
}

void Recording::minMax(SignalRef signal, GroupRecords& records, PyramidLevels& levels, std::uint32_t level,
                       std::uint64_t from, std::uint64_t to, Extremes& extremes) {
  if (from >= to) return;
  if (level == 0) {
    records.check(from, to);
    const SignalInfo& s = signalInfo(signal);
    const std::uint32_t recordSize = info.groups[signal.group()].recordSize;
    for (std::uint64_t i = records.layout->keptFrom(from); i < to; i = records.layout->keptFrom(i + 1)) {
      const double value = physicalAt(signal, records, i);
      if (std::isnan(value)) continue;
      extremes.add(value, extremes.integers ? exactIntegerAt(s, records.entry(i) + 8, recordSize) : std::nullopt);
    }
    return;
  }
  const std::uint64_t c = power16(level);
  const GroupView& pyramid = levels[level];
  const std::uint64_t j = (from + c - 1) / c * c;
  const std::uint64_t e = std::min(to / c, pyramid.count) * c;
  if (j >= e) {
    minMax(signal, records, levels, level - 1, from, to, extremes);
    return;
  }
  // The ends first: their exact values spare reading below the middle.
  minMax(signal, records, levels, level - 1, from, j, extremes);
  minMax(signal, records, levels, level - 1, e, to, extremes);
  // Entries whose bounds may stand for a value beyond min or max that they
  // do not tell exactly: read below them, the furthest first.
  std::vector<std::pair<float, std::uint64_t>> lows;
  std::vector<std::pair<float, std::uint64_t>> highs;
  for (std::uint64_t k = j / c; k < e / c; ++k) {
    // An entry that covers records left out, or that disagrees with its
    // level, gives way to what lies below it.
    if (records.layout->lostIn(k * c, (k + 1) * c) != 0) {
      minMax(signal, records, levels, level - 1, k * c, (k + 1) * c, extremes);
      continue;
    }
    // Its block sums decide where they can; the levels around it elsewhere.
    const SumVerdict summed = levels.entryVerdict(level, k);
    if (summed == SumVerdict::fails) {
      levels.noteFailedPages(level, k);
      minMax(signal, records, levels, level - 1, k * c, (k + 1) * c, extremes);
      continue;
    }
    const std::optional<bool> holds =
        summed == SumVerdict::holds ? std::optional<bool>(true) : pyramidEntryHolds(levels, level, k);
    if (!holds || !*holds) {
      if (holds) levels.damaged[level].insert(k);
      minMax(signal, records, levels, level - 1, k * c, (k + 1) * c, extremes);
      continue;
    }
    const auto [low, high] = levels.bounds(level, k);
    if (std::isnan(low)) continue;
    if (const auto exactLow = levels.exactBound(low, true)) extremes.addLow(*exactLow);
    else lows.emplace_back(low, k);
    if (const auto exactHigh = levels.exactBound(high, false)) extremes.addHigh(*exactHigh);
    else highs.emplace_back(high, k);
  }
  std::sort(lows.begin(), lows.end());
  std::sort(highs.begin(), highs.end(), std::greater<>());
  std::set<std::uint64_t> read;
  for (const auto& [low, k] : lows) {
    if (!extremes.canLower(low)) break; // nor can the entries after it
    if (read.insert(k).second) minMax(signal, records, levels, level - 1, k * c, (k + 1) * c, extremes);
  }
  for (const auto& [high, k] : highs) {
    if (!extremes.canRaise(high)) break;
    if (read.insert(k).second) minMax(signal, records, levels, level - 1, k * c, (k + 1) * c, extremes);
  }
}

// Once per level file: the first stretch of damaged entries the query met,
// and the records read in their place.
void Recording::tellPyramidDamage(GroupRecords& records, PyramidLevels& levels) {
  for (std::uint32_t level = 1; level <= kMaxLevel; ++level) {
    // What the sums found first: it says more than the levels around.
    const bool bySums = !levels.failedSums[level].empty();
    const std::set<std::uint64_t>& damaged = bySums ? levels.failedSums[level] : levels.damaged[level];
    if (damaged.empty()) continue;
    const std::uint64_t first = *damaged.begin();
    std::uint64_t last = first;
    while (damaged.count(last + 1) != 0) ++last;
    const std::uint64_t from = first * power16(level);
    const std::uint64_t to = std::min((last + 1) * power16(level), records.slots());
    const std::filesystem::path file = pyramidFilePath(path, levels.group, level);
    const std::string entries =
        first == last ? "entry " + std::to_string(first) : "entries " + std::to_string(first) + " to " + std::to_string(last);
    std::string text = platform::pathToUtf8(file) + ": " + entries;
    if (bySums) {
      const std::uint64_t entrySize = levels[level].entrySize;
      text += " (bytes " + std::to_string(kFileHeaderSize + first * entrySize) + " to " +
              std::to_string(kFileHeaderSize + (last + 1) * entrySize - 1) + ") fail their block sums";
    } else {
      text += first == last ? " disagrees with the levels around it" : " disagree with the levels around them";
    }
    if (from < to) {
      char times[96];
      std::snprintf(times, sizeof times, " (%.3f to %.3f s)",
                    secondsAfter(timestampAt(records, from), info.startHostNs),
                    secondsAfter(timestampAt(records, to - 1), info.startHostNs));
      text += ": records " + std::to_string(from) + " to " + std::to_string(to - 1) + times + " are read instead";
    }
    noteSideDamage(levels.group, file, text);
  }
}

Result<std::vector<EnvelopeBucket>> Recording::envelope(SignalRef signal, std::int64_t t0, std::int64_t t1,
                                                        std::size_t columns) {
  if (!validSignal(signal)) return Error{ErrorCode::notFound, "unknown signal"};
  if (columns == 0 || t1 <= t0) return Error{ErrorCode::invalidArgument, "empty query"};
  if (columns > kMaxColumns) return Error{ErrorCode::invalidArgument, "too many columns"};

  using Answer = Result<std::vector<EnvelopeBucket>>;
  const Answer cutEachTime{cutAgainAndAgain(recordFiles_[signal.group()].path)};
  // A pyramid level cut short under the query drops its answer; the last
  // time the records alone answer.
  for (int attempt = 0;; ++attempt) {
    const bool pyramid = attempt + 1 < kReadsOfACutFile;
    bool levelCut = false;
    Answer answer = fromWholeReads(signal.group(), [&](GroupRecords& records) -> Answer {
      auto buckets = envelopeOf(signal, records, t0, t1, columns, pyramid);
      levelCut = !buckets;
      if (!buckets) return std::vector<EnvelopeBucket>{};
      return std::move(*buckets);
    }, cutEachTime);
    if (!levelCut) return answer;
  }
}

std::optional<std::vector<EnvelopeBucket>> Recording::envelopeOf(SignalRef signal, GroupRecords& records,
                                                                 std::int64_t t0, std::int64_t t1,
                                                                 std::size_t columns, bool pyramid) {
  const Wide span = Wide{t1} - t0;
  const auto timeOf = [&](std::uint64_t i) { return timestampAt(records, i); };
  // Where a time is expected among the indexed records, as if they came at
  // an even rate: the searches for the columns' boundaries begin there.
  const std::uint64_t indexed = records.indexBlocks() * kRecordsPerIndexEntry;
  const Wide firstIndexed = indexed == 0 ? 0 : records.blockFirst(0);
  const Wide lastIndexed = indexed == 0 ? 0 : records.blockLast(indexed / kRecordsPerIndexEntry - 1);
  const auto expectedSlot = [&](Wide t) -> std::optional<std::uint64_t> {
    if (lastIndexed <= firstIndexed) return std::nullopt;
    if (t <= firstIndexed) return 0;
    if (t >= lastIndexed) return indexed;
    return static_cast<std::uint64_t>((t - firstIndexed) * Wide(indexed) / (lastIndexed - firstIndexed));
  };
  const std::uint64_t first = indexedLowerBound(records, 0, t0, 0, expectedSlot(t0));
  const std::uint64_t end = indexedLowerBound(records, first, t1, 0, expectedSlot(t1));
  const std::uint64_t perColumn = (end - first) / columns;
  std::uint32_t level = 0;
  if (pyramid && perColumn >= 32)
    while (level < kMaxLevel && perColumn >= 2 * power16(level + 1)) ++level;
  const std::uint64_t stride = power16(level);
  const Wide tolerance = level == 0 ? 0 : span / (2 * Wide(columns));

  // Each level is mapped once for the whole query.
  PyramidLevels levels(*this, signal, records.sums);
  const bool integers = holdsExactIntegers(signalInfo(signal));
  // Without a level every record in view is read, in order; with one only
  // those at the columns' edges.
  std::optional<RecordsReadInOrder> walk;
  if (level == 0) walk.emplace(records, first, end);

  std::vector<EnvelopeBucket> buckets(columns);
  std::uint64_t f = first;
  for (std::size_t n = 0; f < end; ++n) {
    std::uint64_t w = end;
    if (n + 1 < columns) {
      const Wide boundary = t0 + span * Wide(n + 1) / Wide(columns);
      const auto tn = static_cast<std::int64_t>(boundary); // within [t0, t1]
      w = indexedLowerBound(records, f, tn, static_cast<std::int64_t>(tolerance), expectedSlot(tn));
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
    Extremes extremes(integers);
    minMax(signal, records, levels, level, f, w, extremes);
    EnvelopeBucket& bucket = buckets[n];
    bucket.count = records.keptIn(f, w);
    if (bucket.count > 0) {
      bucket.firstNs = timeOf(records.layout->keptFrom(f));
      bucket.lastNs = timeOf(w - 1);
      if (extremes.min > extremes.max) {
        bucket.min = std::numeric_limits<double>::quiet_NaN();
        bucket.max = std::numeric_limits<double>::quiet_NaN();
      } else {
        bucket.min = extremes.min;
        bucket.max = extremes.max;
        if (extremes.exact && extremes.lowest && extremes.highest) {
          bucket.minInteger = static_cast<std::uint64_t>(*extremes.lowest); // two's complement for A_INT64
          bucket.maxInteger = static_cast<std::uint64_t>(*extremes.highest);
        }
      }
    }
    if (n + 1 == columns) break;
    f = w;
  }
  // Zeros read where a level was cut short are no damage of the level:
  // the answer is dropped, and the levels mapped again at their new size.
  bool cut = false;
  for (std::uint32_t l = 1; l < levels.views.size(); ++l) {
    if (!levels.mapped[l] || !cutUnder(levels.views[l], true)) continue;
    const std::filesystem::path file = pyramidFilePath(path, levels.group, l);
    noteSideDamage(levels.group, file, platform::pathToUtf8(file) + ": cut short while it was read: read again");
    cut = true;
  }
  if (cut) return std::nullopt;
  tellPyramidDamage(records, levels);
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
