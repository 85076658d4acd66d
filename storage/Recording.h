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
#include "storage/RecordChecker.h"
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
  // The raw integer exactly, for the 64-bit integer types (two's complement
  // for A_INT64), whose values above 2^53 a double rounds.
  std::optional<std::uint64_t> rawInteger;
};

// One column of an envelope; all zero when the column holds no record, min
// and max NaN when its records hold no valid value.
struct EnvelopeBucket {
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
  double min = 0.0;
  double max = 0.0;
  std::uint64_t count = 0;
  // min and max exactly, for a signal of exact integers (holdsExactIntegers),
  // as Sample::rawInteger holds a value; empty for other signals, for a
  // column without a valid value, and where a value was not read exactly.
  std::optional<std::uint64_t> minInteger;
  std::optional<std::uint64_t> maxInteger;
};

// Whether the signal's physical value is its raw integer of 64 bits
// (A_UINT64 or A_INT64 through an identity conversion), which a double
// rounds above 2^53: its samples and envelopes carry the exact integers.
bool holdsExactIntegers(const SignalInfo& signal);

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
  // Tells the system how bytes [from, to) will be read when this is a file's
  // mapping (see platform::adviseMappedAccess); other memory is left as it is.
  void advise(std::uint64_t from, std::uint64_t to, platform::MappedAccess access) const;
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
  // Record files: the group of the description the file must have been
  // written for, where its header names one, and the group's words in
  // messages ("group 2 \"fast\"").
  struct Owner {
    std::uint16_t group = 0;
    std::uint64_t fingerprint = 0;
    std::string label;
  };
  std::optional<Owner> owner;
  // Why the file is not read at all, so that its group has no records
  // (the description places a signal outside the record); empty: it is read.
  std::string refused;
  // Read here and there (record files): a touch brings in its own pages, not
  // the disk's read-ahead around them, so a glance at a long recording reads
  // little of it. Walks through many records ask for read-ahead themselves.
  bool scattered = false;
  std::shared_ptr<RecordingMapping> mapping;
  // Packed files: the mapping of the pack the member was found in.
  std::uint64_t packMapping = 0;
  // Why the file at path cannot be read as this file, as its last mapping
  // found; empty while it is whole, and for a file that does not exist.
  std::string damage;
};

// A file of a group that a query needed and found damaged, or what the
// reader left out of it.
struct FileDamage {
  std::filesystem::path path;
  std::string message;
  // The records themselves: no other file stands in for them, so the answer
  // came from an older mapping or lacks records.
  bool records = false;
  // The message says what was left out (else: what is wrong with the file).
  bool told = false;
};

// The whole entries of a group file at the moment the view was taken; it
// keeps its mapping alive, also across later re-maps.
struct GroupView {
  std::shared_ptr<RecordingMapping> mapping;
  std::uint32_t entrySize = 0;
  std::uint64_t count = 0;

  const std::uint8_t* entry(std::uint64_t i) const { return mapping->data + 32 + i * entrySize; }
};

// "NAME@GROUP" for signal `signal` of group `group` when its name stands in
// more than one group of its ECU (GROUP: the group's name where that names
// it alone, else its number); the name alone otherwise.
std::string uniqueSignalName(const RecordingInfo& info, std::size_t group, std::size_t signal);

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

  bool isPacked() const { return packedFile_; }

  // A signal by its name, "ECU:NAME" (only groups of that ECU, when the
  // recording names ECUs) and "NAME@GROUP" (the group's number or name),
  // or both. A name that stands in several of the groups left fails, naming
  // them: "NAME stands in groups ...". notFound "signal NAME not found".
  Result<SignalRef> lookupSignal(std::string_view name) const;
  // The same, empty where lookupSignal fails.
  std::optional<SignalRef> findSignal(std::string_view name) const;
  // "NAME@GROUP" for a signal whose name stands in more than one group of
  // its ECU; the name alone (ECU-qualified by the caller) otherwise.
  std::string uniqueName(SignalRef signal) const;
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
  // levels in this order, as the last query that read each file found it
  // (a file no query has read yet is not named), then what the queries left
  // out of them, in the order it was found.
  std::vector<FileDamage> damagedFiles(std::uint16_t group) const;
  // What opening found wrong beyond one group (a damaged packed file), with
  // what it leaves out; the groups' own damage is in damagedFiles.
  const std::vector<std::string>& openDamage() const { return openDamage_; }
  // Checks every record of the group (the records the queries have not read
  // yet), reading the file in passes that keep no pages: what it finds goes
  // to the warnings. Stops early when goOn returns false. For a look at the
  // whole recording beside the queries, on a thread of its own.
  void checkAllRecords(std::uint16_t group, const std::function<bool()>& goOn = {});
  // Changes whenever the reader learns more of the records than it knew
  // (the check or a query left some out): answers given before may hold
  // records it now leaves out.
  std::uint64_t checkRevision() const;
  // How many bytes of the group's record file hold what the reader takes:
  // from its start to the end of the last record believed (packing copies
  // no more).
  std::uint64_t recordBytesTaken(std::uint16_t group);
  // Whether a recording writer still works in the recording's folder (the
  // files may grow); looked at no more often than every 200 ms. A packed
  // recording is never written.
  bool writerAtWork();

  // A warning of the queries: what was left out of which file, and why.
  // Its line in a log is "recording: " and the text.
  struct Warning {
    std::string text;
    std::string line() const { return "recording: " + text; }
  };
  // Where the warnings of the queries go (records left out): the process log,
  // unless the owner shows them itself. Called on the thread of the query
  // that met the reason, once per reason.
  using WarningHandler = std::function<void(const Warning& warning)>;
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

public:
  // The records of a group as one query reads them: the slots the checker
  // believes, checked block by block before the query reads them, and the
  // usable entries of the time index. Internal to the queries.
  class GroupRecords {
  public:
    std::uint64_t slots() const { return layout->slots; }
    bool lost(std::uint64_t slot) const { return layout->isLost(slot); }
    std::uint64_t keptIn(std::uint64_t from, std::uint64_t to) const {
      return from >= to ? 0 : (to - from) - layout->lostIn(from, to);
    }
    // Checks what of [from, to) was not checked yet; before any read there.
    void check(std::uint64_t from, std::uint64_t to);
    // The time of a checked slot; a slot left out takes the time of the kept
    // one before it, so that times never go back.
    std::int64_t time(std::uint64_t slot) const;
    // The entry of a checked slot that is kept: its time, then its record.
    const std::uint8_t* entry(std::uint64_t slot) const { return records.mapping->data + layout->offsetOf(slot); }
    std::uint64_t indexBlocks() const { return layout->indexBlocks(); }
    // First and last time of a whole block: its index entry, or its checked
    // records where the entry was left out.
    std::int64_t blockFirst(std::uint64_t block);
    std::int64_t blockLast(std::uint64_t block);
    // Checks the page of the block's index entry, when it was not yet.
    void vetIndex(std::uint64_t block);

    GroupView records;
    GroupView index;
    GroupView sums; // the block sums; empty without them, or where they are not this recording's
    GroupView indexSums; // the same for the time index's blocks
    std::shared_ptr<const RecordLayout> layout;
    RecordChecker* checker = nullptr;
    Recording* recording = nullptr;
    std::uint16_t group = 0;
  };

private:
  bool validSignal(SignalRef signal) const;
  const SignalInfo& signalInfo(SignalRef signal) const;
  Sample readSample(SignalRef signal, const GroupRecords& records, std::uint64_t slot) const;
  double physicalAt(SignalRef signal, const GroupRecords& records, std::uint64_t slot) const;
  // The first slot from `from` on whose time is at least t (within the
  // tolerance, at block edges); `near`: where it is expected.
  std::uint64_t indexedLowerBound(GroupRecords& records, std::uint64_t from, std::int64_t t, std::int64_t tolerance,
                                  std::optional<std::uint64_t> near = std::nullopt) const;
  struct PyramidLevels;
  struct Extremes;
  void minMax(SignalRef signal, GroupRecords& records, PyramidLevels& levels, std::uint32_t level, std::uint64_t from,
              std::uint64_t to, Extremes& extremes);
  std::optional<bool> pyramidEntryHolds(PyramidLevels& levels, std::uint32_t level, std::uint64_t entry);
  void tellPyramidDamage(GroupRecords& records, PyramidLevels& levels);
  // Empty where a pyramid level it read was cut short under it; without
  // `pyramid` from the records alone.
  std::optional<std::vector<EnvelopeBucket>> envelopeOf(SignalRef signal, GroupRecords& records, std::int64_t t0,
                                                        std::int64_t t1, std::size_t columns, bool pyramid);
  // The answer of a query on the group's records as they are now. Where a
  // file it read was cut short under it (a read past the new end found
  // zeros), the answer is dropped, the cut said, and the query answers
  // again from what is left; `gone` where the file is cut each time.
  template <class Query, class Answer>
  Answer fromWholeReads(std::uint16_t group, const Query& query, Answer gone);
  void tellCut(const GroupRecords& cut);
  // Why the mapped file's header does not fit what the group expects of
  // it; empty when it does.
  std::string headerProblem(const GroupFile& file, const Mapping& mapping) const;
  // Maps the pack again where it was cut short since it was mapped; with
  // mutex_ held.
  void remapCutPack();
  void logMapFailure(const std::string& message);
  // Opening: names the group's record file as another recording's where its
  // block sums say so, and leaves it unread; leaves out sums that were
  // written for another recording.
  void checkRecordingOfFiles(std::uint16_t group);
  // Opening: leaves out the index's sums where they were written for
  // another recording.
  void checkIndexSumsOf(std::uint16_t group);
  // The group's record and index files as they are now, surveyed; what the
  // checker finds is said once.
  GroupRecords groupRecords(std::uint16_t group);
  void tellFindings(std::uint16_t group);
  // Said once per text: to the warning handler, or the process log.
  void warn(const Warning& warning);
  // `records`: records are missing from the answers.
  void noteSideDamage(std::uint16_t group, const std::filesystem::path& file, const std::string& text,
                      bool records = false);

  std::vector<GroupFile> recordFiles_;
  std::vector<GroupFile> indexFiles_;
  std::vector<GroupFile> sumFiles_; // refused: another recording's sums, not used
  std::vector<GroupFile> indexSumFiles_; // the same
  std::vector<std::vector<a2l::Conversion>> conversions_;
  std::vector<std::unique_ptr<RecordChecker>> checkers_; // one per group
  std::vector<std::string> openDamage_;
  mutable std::mutex mutex_; // guards every GroupFile mapping, pyramidFiles_, sideDamage_, the writer look and warningHandler_
  // Damage the queries found in pyramid levels, per group: file and text.
  std::vector<std::vector<FileDamage>> sideDamage_;
  std::int64_t writerLookNs_ = 0;
  bool writerSeen_ = false;
  WarningHandler warningHandler_;       // guarded by mutex_; empty: the process log
  bool mapFailureLogged_ = false;
  bool packedFile_ = false;
  // The pack as last mapped, its members, and how often it was mapped:
  // a pack cut short under a query is mapped again, and its members found
  // anew, as a folder's files are. Guarded by mutex_ once open.
  std::shared_ptr<Mapping> packed_;
  std::map<std::string, PackedEntry> entries_;
  std::uint64_t packMappings_ = 1;
  std::map<std::pair<std::uint16_t, std::uint32_t>, GroupFile> pyramidFiles_;
};

} // namespace q7::storage
