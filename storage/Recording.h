#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "a2l/Conversion.h"
#include "platform/MappedFile.h"
#include "platform/Result.h"
#include "storage/RecordPrefix.h"
#include "storage/RecordingInfo.h"
#include "storage/TarFormat.h"

namespace q7::storage {

// One signal of a recording: the group index in the low 16 bits, the signal's
// index within the group in the high 16 bits.
struct SignalRef {
  std::uint32_t packed = 0;

  constexpr SignalRef() = default;
  constexpr SignalRef(std::uint16_t group, std::uint16_t signal)
      : packed(std::uint32_t{group} | (std::uint32_t{signal} << 16)) {}
  static constexpr SignalRef fromPacked(std::uint32_t value) {
    SignalRef ref;
    ref.packed = value;
    return ref;
  }
  constexpr std::uint16_t group() const { return static_cast<std::uint16_t>(packed & 0xFFFF); }
  constexpr std::uint16_t signal() const { return static_cast<std::uint16_t>(packed >> 16); }
  constexpr bool operator==(const SignalRef&) const = default;
};

struct Sample {
  std::int64_t timestampNs = 0;
  double value = 0.0; // physical
  double raw = 0.0;
};

// One column of an envelope; all zero when the column holds no record, min
// and max NaN when its records hold no valid value.
struct EnvelopeBucket {
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
  double min = 0.0;
  double max = 0.0;
  std::uint64_t count = 0;
};

// A mapped file, or a member of a mapped packed recording (then parent keeps
// the whole packed file mapped).
struct RecordingMapping {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  platform::MappedFile view;
  std::filesystem::path path; // of the file in view
  std::shared_ptr<RecordingMapping> parent;

  ~RecordingMapping() {
    parent.reset();
    view.reset();
  }

  // The mapping of the whole file this one lies in; null for memory that is
  // no file's (tests).
  const RecordingMapping* file() const;
  // Gives the pages of bytes [from, to) back to the system when this is a
  // file's mapping: they leave the process's resident memory, and a later
  // read maps them again from the file. Other memory is left as it is.
  void release(std::uint64_t from, std::uint64_t to) const;
};

// A file of a group: record file, time index or pyramid level.
struct GroupFile {
  std::filesystem::path path;
  std::uint32_t entrySize = 0;
  // What the header must hold besides the version: the magic and the fields
  // at offsets 12, 16 and (pyramids only) 20.
  const char* magic = nullptr;
  std::uint32_t field12 = 0;
  std::uint32_t field16 = 0;
  std::optional<std::uint32_t> field20;
  std::shared_ptr<RecordingMapping> mapping;
  // Why the file at path cannot be read as this file, as its last mapping
  // found; empty while it is whole, and for a file that does not exist.
  std::string damage;
};

// A file of a group that a query needed and found damaged.
struct FileDamage {
  std::filesystem::path path;
  std::string message;
  // The record file itself: no other file stands in for it, so the answer
  // came from an older mapping or lacks its records.
  bool records = false;
};

// The whole entries of a group file at the moment the view was taken; it
// keeps its mapping alive, also across later re-maps.
struct GroupView {
  std::shared_ptr<RecordingMapping> mapping;
  std::uint32_t entrySize = 0;
  std::uint64_t count = 0;

  const std::uint8_t* entry(std::uint64_t i) const { return mapping->data + 32 + i * entrySize; }
};

// An opened recording, a directory or a packed .q7rec file, read through
// read-only mappings; a directory may still be growing. Queries may run on
// several threads at once: the one mutex guards only the mapping state.
class Recording {
public:
  using Mapping = RecordingMapping;

  // A regular file opens as a packed recording, anything else as a directory.
  static Result<std::unique_ptr<Recording>> open(const std::filesystem::path& path);
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool isPacked() const { return packed_ != nullptr; }

  // "ECU:NAME" looks only in groups of that ECU when the recording names ECUs.
  std::optional<SignalRef> findSignal(std::string_view name) const;
  std::uint64_t recordCount(std::uint16_t group);
  std::optional<std::pair<std::int64_t, std::int64_t>> timeRange(std::uint16_t group);
  // Records with t0 <= timestamp < t1, at most maxCount of them.
  Result<std::vector<Sample>> samples(SignalRef signal, std::int64_t t0, std::int64_t t1, std::size_t maxCount);
  std::optional<Sample> sampleBefore(SignalRef signal, std::int64_t t); // last with timestamp < t
  std::optional<Sample> sampleAfter(SignalRef signal, std::int64_t t);  // first with timestamp > t
  std::optional<Sample> sampleAt(SignalRef signal, std::int64_t t);     // last with timestamp <= t
  // Min/max of the signal in `columns` equal slices of [t0, t1), from the
  // pyramid where whole blocks fit.
  Result<std::vector<EnvelopeBucket>> envelope(SignalRef signal, std::int64_t t0, std::int64_t t1,
                                               std::size_t columns);
  // The conversion's text of the raw value, and " UNIT" unless verbal.
  std::string formatValue(SignalRef signal, const Sample& sample) const;
  // The damaged files of the group, record file, time index and pyramid
  // levels in this order, as the last query that read each file found it;
  // a file no query has read yet is not named.
  std::vector<FileDamage> damagedFiles(std::uint16_t group) const;

  // Where the warnings of the queries go (records left out): the process log,
  // unless the owner shows them itself. Called on the thread of the query
  // that met the reason, once per reason.
  using WarningHandler = std::function<void(const std::string& text)>;
  void setWarningHandler(WarningHandler handler);

  GroupView mapFile(GroupFile& file);
  // Empty view when the level file does not exist (yet).
  GroupView mapPyramid(std::uint16_t group, std::uint32_t level);
  bool hasFile(const std::filesystem::path& file) const;
  // Content size of a member of a packed recording; empty for a directory.
  std::optional<std::uint64_t> packedMemberSize(const std::string& name) const;

  const std::filesystem::path path;
  const RecordingInfo info;

private:
  Recording(std::filesystem::path path, RecordingInfo info);

  bool validSignal(SignalRef signal) const;
  const SignalInfo& signalInfo(SignalRef signal) const;
  Sample readSample(SignalRef signal, const GroupView& records, std::uint64_t index) const;
  double physicalAt(SignalRef signal, const GroupView& records, std::uint64_t index) const;
  std::uint64_t indexedLowerBound(const GroupView& records, const GroupView& index, std::uint64_t from,
                                  std::int64_t t, std::int64_t tolerance) const;
  void minMax(SignalRef signal, const GroupView& records, const GroupView* levels, std::uint32_t level,
              std::uint64_t from, std::uint64_t to, double& min, double& max) const;
  bool headerValid(const GroupFile& file, const Mapping& mapping) const;
  void logMapFailure(const std::string& message);
  // The group's records as far as they can be believed (RecordPrefix) and
  // the time-index entries that agree with them; what lies beyond is left
  // out of every query, and said once.
  struct GroupViews {
    GroupView records;
    GroupView index;
  };
  GroupViews groupViews(std::uint16_t group);

  std::vector<GroupFile> recordFiles_;
  std::vector<GroupFile> indexFiles_;
  std::vector<std::vector<a2l::Conversion>> conversions_;
  mutable std::mutex mutex_; // guards every GroupFile mapping, pyramidFiles_, prefixes_ and warningHandler_
  std::vector<RecordPrefix> prefixes_; // one per group
  std::vector<bool> prefixCutTold_;    // one per group
  WarningHandler warningHandler_;       // guarded by mutex_; empty: the process log
  bool mapFailureLogged_ = false;
  std::shared_ptr<Mapping> packed_;
  std::map<std::string, PackedEntry> entries_;
  std::map<std::pair<std::uint16_t, std::uint32_t>, GroupFile> pyramidFiles_;
};

} // namespace q7::storage
