/*
 * Opens a recording, a folder or one packed tar file, and gives queries views of a group's files
 * together with the layout of the records they may believe. open reads the description, fills
 * vectors indexed by group number and refuses files that belong elsewhere. Later, groupRecords has
 * mapFile bring the views up to date and the group's checker survey them; the GroupRecords it
 * returns then refines its own layout through check and vetIndex. mutex_ guards the file tables,
 * the damage and the warning handler, and is let go before another method that locks it is called.
 */
#include "storage/Recording.h"

#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "storage/BlockSums.h"
#include "storage/FolderLock.h"
#include "storage/GroupFileFormat.h"
#include "storage/GroupFingerprint.h"
#include "storage/MetaJson.h"
#include "storage/RecordingPaths.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace q7::storage {

namespace {
constexpr std::uint64_t kSmallestPackedFile = 1024;
// Group numbers are uint16_t, so 65536 groups are numbered 0 to 65535 and the cast in open cuts
// nothing off.
constexpr std::size_t kMaxGroups = 65536;

// The records the writer dropped of a group, as its description says: the
// stretches of dropped records that concern it, or all it dropped where
// the description keeps no stretches.
std::uint64_t droppedIn(const RecordingInfo& info, std::uint16_t group) {
  // With a stretch of 5 records for group 2 and one of 3 that names no group, group 2 gets 8 and
  // group 1 gets 3. Once there is a stretch, a group that none concerns gets 0, not the
  // recording's total.
  std::uint64_t dropped = 0;
  bool stretches = false;
  for (const DataGap& gap : info.gaps) {
    if (gap.kind != DataGap::Kind::dropped) continue;
    stretches = true;
    if (gap.groups.empty() || std::find(gap.groups.begin(), gap.groups.end(), group) != gap.groups.end())
      dropped += gap.records;
  }
  return stretches ? dropped : info.recordsDropped;
}

} // namespace

Recording::Recording(std::filesystem::path path, RecordingInfo info) : path(std::move(path)), info(std::move(info)) {}

Result<std::unique_ptr<Recording>> Recording::open(const std::filesystem::path& path) {
  platform::raiseOpenFileLimit();
  const std::string pathText = platform::pathToUtf8(path);

  std::error_code statusError;
  const auto status = std::filesystem::status(path, statusError);
  if (statusError && status.type() != std::filesystem::file_type::not_found)
    return Error{ErrorCode::ioError, "cannot open " + pathText + ": " + statusError.message()};

  std::shared_ptr<Mapping> packed;
  std::map<std::string, PackedEntry> entries;
  std::vector<std::string> archiveDamage;
  RecordingInfo info;
  if (status.type() == std::filesystem::file_type::regular) {
    auto file = platform::mapFile(path);
    if (!file || file.value().size < kSmallestPackedFile)
      return invalidArgument(pathText + " is not a packed recording");
    packed = std::make_shared<Mapping>();
    packed->view = std::move(file).value();
    packed->path = path;
    packed->data = packed->view.data;
    packed->size = packed->view.size;
    // A glance reads the pages it touches, nothing around them: the tar
    // headers, the description, the time index and the pyramid's few
    // entries, as in a folder. A look for a header past damage reads ahead
    // through what it passes and keeps none of it.
    packed->advise(0, packed->size, platform::MappedAccess::scattered);
    TarScan scan;
    scan.reading = [&packed](std::uint64_t from, std::uint64_t to) {
      packed->advise(from, to, platform::MappedAccess::inOrder);
    };
    scan.read = [&packed](std::uint64_t from, std::uint64_t to) {
      packed->release(from, to);
      packed->advise(from, to, platform::MappedAccess::scattered);
    };
    auto members = readTarMembers(packed->data, packed->size, pathText, scan);
    if (!members) return members.error();
    entries = std::move(members.value().entries);
    archiveDamage = std::move(members.value().damage);
    const auto meta = entries.find("meta.json");
    // Nothing of the recording can be read without its whole description.
    const std::string noMeta =
        (archiveDamage.empty() ? std::string() : archiveDamage.front()) + "; without meta.json nothing is read";
    if (meta == entries.end()) {
      if (!archiveDamage.empty()) return invalidArgument(noMeta);
      return invalidArgument(pathText + ": no meta.json in the packed recording");
    }
    if (!archiveDamage.empty() && meta->second.offset + meta->second.size == packed->size)
      return invalidArgument(noMeta); // cut by the end of the file
    auto parsed = parseMeta(std::string_view(reinterpret_cast<const char*>(packed->data + meta->second.offset),
                                             static_cast<std::size_t>(meta->second.size)),
                             pathText + ": meta.json");
    if (!parsed) return parsed.error();
    info = std::move(parsed).value();
  } else {
    auto loaded = loadMeta(path);
    if (!loaded) return loaded.error();
    info = std::move(loaded).value();
  }
  if (info.groups.size() > kMaxGroups) return invalidArgument(pathText + ": more than 65536 groups");

  std::unique_ptr<Recording> recording(new Recording(path, std::move(info)));
  // The loop below calls mapFile and hasFile, which read these members, so they are filled in
  // first. Nobody else holds the recording yet, so no lock is needed.
  recording->packedFile_ = packed != nullptr;
  recording->packed_ = std::move(packed);
  recording->entries_ = std::move(entries);
  recording->openDamage_ = std::move(archiveDamage);
  const auto& groups = recording->info.groups;
  // Indexed by group number: a round of the loop that does not end open appends one element to
  // each, also for a group whose files are unusable, so position and number stay the same.
  recording->recordFiles_.reserve(groups.size());
  recording->indexFiles_.reserve(groups.size());
  recording->conversions_.reserve(groups.size());
  recording->sideDamage_.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupInfo& group = groups[g];
    const auto number = static_cast<std::uint16_t>(g);
    GroupFile records;
    records.path = recordFilePath(path, number);
    // Added in 64 bits: a record size of 4294967288 and the 8 bytes of the time make 4294967296,
    // which entrySize cannot hold, and open fails; in 32 bits the sum would have wrapped to 0.
    const std::uint64_t entrySize = std::uint64_t{group.recordSize} + 8;
    if (entrySize > UINT32_MAX) return invalidArgument("invalid record file " + platform::pathToUtf8(records.path));
    records.entrySize = static_cast<std::uint32_t>(entrySize);
    records.magic = kRecordMagic;
    records.field12 = group.recordSize;
    records.field16 = records.entrySize;
    records.scattered = true;
    records.owner = GroupFile::Owner{number, groupFingerprint(group),
                                     "group " + std::to_string(g) + " \"" + group.name + "\""};
    // A signal beyond its record would make every query read past an
    // entry: the group is left out, once, with every such signal named.
    std::vector<std::string> outside;
    // Offset 6 and a type of 4 bytes end at 10, outside a record of 8. The sum is 64 bits wide, so
    // a huge offset cannot wrap back inside.
    for (const SignalInfo& signal : group.signals)
      if (std::uint64_t{signal.recordOffset} + a2l::dataTypeSize(signal.type) > group.recordSize)
        outside.push_back(signal.name);
    if (!outside.empty()) {
      std::string names;
      for (std::size_t i = 0; i < outside.size(); ++i)
        names += (i == 0 ? "" : i + 1 == outside.size() ? " and " : ", ") + outside[i];
      records.refused = records.owner->label + " of meta.json places " + names +
                        " outside its record of " + std::to_string(group.recordSize) + " bytes, so " +
                        platform::pathToUtf8(records.path) + " is not read";
      records.damage = records.refused;
    }
    // A record file that is missing or cannot be read leaves its group
    // without records; the other groups are read all the same.
    (void)recording->mapFile(records);
    // Built before records is moved into recordFiles_, as its path and entry size are still read
    // here. A group without usable records gets a checker too, so checkers_ can be indexed by any
    // group number.
    RecordChecker::Names names{platform::pathToUtf8(records.path),
                               platform::pathToUtf8(indexFilePath(path, number)), recording->info.startHostNs,
                               droppedIn(recording->info, number)};
    recording->checkers_.push_back(std::make_unique<RecordChecker>(std::move(names), records.entrySize));
    recording->recordFiles_.push_back(std::move(records));

    GroupFile index;
    index.path = indexFilePath(path, number);
    index.entrySize = kIndexEntrySize;
    index.magic = kIndexMagic;
    index.field12 = kIndexEntrySize;
    index.field16 = kRecordsPerIndexEntry;
    // Queries look up a few entries here and there, each page checked
    // against its sum as it is first used.
    index.scattered = true;
    // The writer makes the time index with the record file, before the
    // description: one that is missing was lost. The checker walks the
    // records' times in its place. Beside a missing record file it adds
    // nothing to tell.
    if (recording->recordFiles_.back().mapping && !recording->hasFile(index.path))
      recording->sideDamage_[g].push_back(FileDamage{
          index.path, "missing time index " + platform::pathToUtf8(index.path) + ": rebuilt from the records", false,
          true});
    recording->indexFiles_.push_back(std::move(index));

    const auto sumFile = [&](std::filesystem::path sumPath) {
      GroupFile sums;
      sums.path = std::move(sumPath);
      sums.entrySize = kSumEntrySize;
      sums.magic = kSumMagic;
      sums.field12 = kSumBlockBytes;
      sums.field16 = kSumEntrySize;
      sums.field20 = 0;
      // Looked up by bisection: the pages a lookup touches, not the disk's
      // read-ahead around each of them.
      sums.scattered = true;
      return sums;
    };
    recording->sumFiles_.push_back(sumFile(sumFilePath(path, number)));
    recording->indexSumFiles_.push_back(sumFile(indexSumFilePath(path, number)));
    recording->checkIndexSumsOf(number);
    recording->checkRecordingOfFiles(number);

    std::vector<a2l::Conversion> conversions;
    for (const SignalInfo& signal : group.signals) {
      auto conversion = a2l::Conversion::create(signal.conversion);
      // A conversion that cannot be made fails open as a whole, with the signal named, whereas an
      // unreadable record file costs just its own group.
      if (!conversion) return withContext(signal.name, conversion.error());
      conversions.push_back(std::move(conversion).value());
    }
    recording->conversions_.push_back(std::move(conversions));
  }
  return recording;
}

// Compares the identity kept in the index's sum file with that of the description. On a mismatch
// `refused` keeps mapFile from mapping it again, and the index goes on without sums. Where no
// usable sum file exists there is nothing to compare.
void Recording::checkIndexSumsOf(std::uint16_t group) {
  GroupFile& sums = indexSumFiles_[group];
  const GroupView view = mapFile(sums);
  if (!view.mapping || BlockSums(view).identity() == recordingIdentity(info)) return;
  std::lock_guard lock(mutex_);
  sums.refused = platform::pathToUtf8(sums.path) + " was written for another recording: its block sums are not used";
  sums.damage = sums.refused;
  sums.mapping.reset();
}

// Decides from the sums whether the record file and its sum file belong to this recording. If the
// sum file names another one, the records are refused when their first block fits those sums,
// since both then came from there together; the sums are refused either way. If it names this one,
// the records are refused when their first block fails and, going back from the end, a failing
// block turns up before one that holds. Unless both files are mapped, nothing is decided.
void Recording::checkRecordingOfFiles(std::uint16_t group) {
  GroupFile& records = recordFiles_[group];
  GroupFile& sums = sumFiles_[group];
  const GroupView sumView = mapFile(sums);
  const GroupView recordView = mapFile(records);
  if (!sumView.mapping || !recordView.mapping) return;
  const BlockSums blockSums(sumView);
  const SummedFile file{kSumRecordFile, records.entrySize, 1};
  const std::uint64_t size = recordView.mapping->size;
  const auto verdictOf = [&](std::uint64_t block) {
    const std::uint64_t at = block * kSumBlockBytes;
    if (at >= size) return SumVerdict::unsummed;
    const std::uint64_t length = std::min<std::uint64_t>(kSumBlockBytes, size - at);
    return blockSums.verify(file, block, {recordView.mapping->data + at, static_cast<std::size_t>(length)});
  };
  const std::string recordText = platform::pathToUtf8(records.path);
  const std::string sumText = platform::pathToUtf8(sums.path);
  const auto refuse = [&](std::string why) {
    std::lock_guard lock(mutex_);
    records.refused = std::move(why);
    records.damage = records.refused;
    // mapFile hands out whatever mapping a refused file still has, so it has to go as well.
    records.mapping.reset();
  };
  const SumVerdict first = verdictOf(0);
  if (blockSums.identity() != recordingIdentity(info)) {
    if (first == SumVerdict::holds)
      refuse(recordText + " is a record file of another recording, as " + sumText + " beside it is, so it is not read");
    std::lock_guard lock(mutex_);
    sums.refused = sumText + " was written for another recording: its block sums are not used";
    sums.damage = sums.refused;
    sums.mapping.reset();
    return;
  }
  if (first != SumVerdict::fails) return;
  // A file of another recording fails the sums of its first block and of
  // its last; damage that happens to meet both is far less likely than a
  // file put in from elsewhere.
  constexpr std::uint64_t kLastBlocksLooked = 8;
  const auto summed = blockSums.lastBlock(kSumRecordFile);
  if (!summed) return;
  // The sums may reach beyond a file that was cut, so the smaller count is taken. With 41 as the
  // last summed block and 30 blocks in the file, end is 30 and blocks 29 down to 22 are looked at,
  // unsummed ones being passed over. Block 0 is not looked at again, so a file of one block is
  // kept.
  const std::uint64_t end = std::min(*summed + 1, (size + kSumBlockBytes - 1) / kSumBlockBytes);
  for (std::uint64_t block = end; block-- > 1 && block + kLastBlocksLooked >= end;) {
    const SumVerdict last = verdictOf(block);
    if (last == SumVerdict::holds) return;
    if (last == SumVerdict::fails) {
      refuse(recordText + " is a record file of another recording: its first and last blocks fail their sums in " +
             sumText + ", so it is not read");
      return;
    }
  }
}

// A member of a pack has no view of its own: its parents lead to the mapping that has. Null when
// that one maps no file, and then release and advise do nothing.
const RecordingMapping* RecordingMapping::file() const {
  const RecordingMapping* whole = this;
  while (whole->parent) whole = whole->parent.get();
  return whole->view.data != nullptr ? whole : nullptr;
}

void RecordingMapping::release(std::uint64_t from, std::uint64_t to) const {
  // Both count from this mapping's start, so a member of a pack reaches its own bytes alone. A
  // range that passes the end is ignored whole, not clipped.
  if (file() == nullptr || from >= to || to > size) return;
  platform::releaseMappedPages(data + from, to - from);
}

void RecordingMapping::advise(std::uint64_t from, std::uint64_t to, platform::MappedAccess access) const {
  if (file() == nullptr || from >= to || to > size) return;
  platform::adviseMappedAccess(data + from, to - from, access);
}

std::string Recording::headerProblem(const GroupFile& file, const Mapping& mapping) const {
  const std::string pathText = platform::pathToUtf8(file.path);
  const std::string invalid = "invalid header in " + pathText;
  // Comes first because the reads below go up to byte 31 of the header.
  if (mapping.size < kFileHeaderSize) return invalid;
  const std::uint8_t* header = mapping.data;
  if (std::memcmp(header, file.magic, 8) != 0) return invalid;
  // Asked before the general comparison, so that a record file with another record size is told
  // with both sizes instead of the plain text.
  if (file.owner && loadLe32(header + 12) != file.field12)
    return pathText + " holds records of " + std::to_string(loadLe32(header + 12)) + " bytes, not the " +
           std::to_string(file.field12) + " of " + file.owner->label + " in meta.json";
  if (loadLe32(header + 12) != file.field12 || loadLe32(header + 16) != file.field16 ||
      (file.field20 && loadLe32(header + 20) != *file.field20))
    return invalid;
  if (!file.owner) return {};
  const GroupFile::Owner& owner = *file.owner;
  // Written before record files named their group: believed as they are.
  const std::uint64_t fingerprint = loadLe64(header + 24);
  if (fingerprint == 0) return {};
  if (const std::uint32_t group = loadLe32(header + 20); group != owner.group)
    return pathText + " holds the records of group " + std::to_string(group) + ", not of " + owner.label +
           " in meta.json";
  // The number alone proves little, as groups are counted from 0 in any recording; the fingerprint
  // is made from the group's description.
  if (fingerprint != owner.fingerprint)
    return pathText + " was written for another group than " + owner.label + " in meta.json";
  return {};
}

// Logs once for the whole recording, whichever file fails first; later failures are still kept in
// the damage of their file. mapFile calls this with the mutex held, which guards the flag.
void Recording::logMapFailure(const std::string& message) {
  if (mapFailureLogged_) return;
  mapFailureLogged_ = true;
  logger()->error("recording: {}", message);
}

// Gives the file as it is now. A mapping is used again while it still fits; when a folder's file
// has changed its size a fresh one replaces it, and views handed out before keep the old one
// through its shared pointer. A file that was never usable gives a view without mapping and with a
// count of 0.
GroupView Recording::mapFile(GroupFile& file) {
  std::lock_guard lock(mutex_);
  if (!file.refused.empty()) {
    // Never mapped: damage says why.
  } else if (packedFile_) {
    remapCutPack();
    if (!file.mapping || file.packMapping != packMappings_) {
      file.mapping.reset();
      file.damage.clear();
      file.packMapping = packMappings_;
      const auto it = entries_.find(platform::pathToUtf8(file.path.filename()));
      if (it != entries_.end()) {
        auto member = std::make_shared<Mapping>();
        member->data = packed_->data + it->second.offset;
        member->size = it->second.size;
        // Keeps the whole pack mapped while this member is in use, even after remapCutPack has put
        // another in packed_.
        member->parent = packed_;
        // The pack is mapped as read here and there; the other files are
        // read as a folder's are.
        if (!file.scattered) member->advise(0, member->size, platform::MappedAccess::inOrder);
        // A packed file is complete: a member too short for its header is damaged too.
        if (std::string problem = headerProblem(file, *member); problem.empty()) file.mapping = std::move(member);
        else file.damage = std::move(problem);
      }
    }
  } else if (const auto size = platform::fileSize(file.path); !size) {
    // Missing is no damage (a side file the writer has not made, or the
    // reader falls back); something other than a file in its place is.
    std::error_code error;
    const auto type = std::filesystem::status(file.path, error).type();
    if (type == std::filesystem::file_type::not_found) file.damage.clear();
    else if (!error) file.damage = platform::pathToUtf8(file.path) + ": not a file";
  } else if (*size < kFileHeaderSize) {
    // An empty file is one the writer has made and not yet written to; one
    // cut inside its header is damaged.
    file.mapping.reset();
    if (*size == 0) file.damage.clear();
    else file.damage = "invalid header in " + platform::pathToUtf8(file.path);
  } else if (!file.mapping || file.mapping->size != *size || file.mapping->view.cutShort()) {
    // A view cut short under a read holds zeros where its file ended.
    auto mapped = platform::mapFile(file.path);
    if (!mapped) {
      file.damage = mapped.error().message;
      logMapFailure(file.damage);
    } else {
      auto fresh = std::make_shared<Mapping>();
      fresh->view = std::move(mapped).value();
      fresh->path = file.path;
      fresh->data = fresh->view.data;
      fresh->size = fresh->view.size;
      // Before the header check, the first touch.
      if (file.scattered) fresh->advise(0, fresh->size, platform::MappedAccess::scattered);
      // A file whose header does not describe this group counts as absent.
      if (std::string problem = headerProblem(file, *fresh); problem.empty()) {
        file.mapping = std::move(fresh);
        file.damage.clear();
      } else {
        file.damage = std::move(problem);
        logMapFailure(file.damage);
      }
    }
  }
  GroupView view;
  view.mapping = file.mapping;
  view.entrySize = file.entrySize;
  // Rounds down, so an entry written in part is not counted: 100 bytes with a header of 32 and
  // entries of 24 give 68 / 24 = 2. The test for 0 covers the pyramid of a group without signals.
  if (view.mapping && view.mapping->size >= kFileHeaderSize && file.entrySize > 0)
    view.count = (view.mapping->size - kFileHeaderSize) / file.entrySize;
  return view;
}

// Maps the pack anew once it has shrunk or its view was cut short; one that has grown is left
// alone. The caller holds the mutex.
void Recording::remapCutPack() {
  if (!packed_->view.cutShort()) {
    const auto size = platform::fileSize(packed_->path);
    if (!size || *size >= packed_->size) return;
  }
  auto file = platform::mapFile(packed_->path);
  if (!file || file.value().size < kSmallestPackedFile) return; // the old view answers with its cut
  auto fresh = std::make_shared<Mapping>();
  fresh->view = std::move(file).value();
  fresh->path = packed_->path;
  fresh->data = fresh->view.data;
  fresh->size = fresh->view.size;
  fresh->advise(0, fresh->size, platform::MappedAccess::scattered);
  auto members = readTarMembers(fresh->data, fresh->size, platform::pathToUtf8(fresh->path));
  if (!members) return;
  // Replaced together, after the last step that can fail, so that the offsets in entries_ belong
  // to the bytes of packed_. The raised count makes mapFile fetch each member again when it is
  // next asked for.
  packed_ = std::move(fresh);
  entries_ = std::move(members.value().entries);
  ++packMappings_;
}

// Answers from the last look for 200 ms, since groupRecords asks at each call; a time of 0 means
// there was no look yet. The look itself runs without the mutex, so two threads may look at once
// and the later result stands.
bool Recording::writerAtWork() {
  if (packedFile_) return false;
  const std::int64_t now = platform::steadyNs();
  {
    std::lock_guard lock(mutex_);
    if (writerLookNs_ != 0 && now - writerLookNs_ < 200000000) return writerSeen_;
  }
  const bool atWork = storage::writerAtWork(path);
  std::lock_guard lock(mutex_);
  writerLookNs_ = now;
  writerSeen_ = atWork;
  return atWork;
}

// The views are taken once and stay in the result with the layout surveyed from them, so a query
// goes on over the same bytes while the files grow. The group number is not tested here; callers
// have to pass a valid one.
Recording::GroupRecords Recording::groupRecords(std::uint16_t group) {
  GroupRecords records;
  records.records = mapFile(recordFiles_[group]);
  records.index = mapFile(indexFiles_[group]);
  records.sums = mapFile(sumFiles_[group]);
  records.indexSums = mapFile(indexSumFiles_[group]);
  records.checker = checkers_[group].get();
  records.recording = this;
  records.group = group;
  records.layout = records.checker->survey(records.records, records.index, records.sums, records.indexSums,
                                            writerAtWork());
  tellFindings(group);
  return records;
}

void Recording::GroupRecords::check(std::uint64_t from, std::uint64_t to) {
  // Slots behind the last whole index block were looked at by the survey. With 40 slots and 2
  // index entries the limit is 32, so check(32, 40) has nothing to do.
  if (from >= to || from >= layout->indexBlocks() * kRecordsPerIndexEntry) return;
  auto checked = checker->check(records, index, sums, from, to);
  if (checked != layout) {
    layout = std::move(checked);
    recording->tellFindings(group);
  }
}

// Gives a time for a lost slot too, borrowed from its surroundings. With slots 35 and 36 lost,
// slot 36 lies in block 2 (32 to 47) and takes the time of slot 34. With 32 to 36 lost, slot 31
// belongs to another block, so the first time of index entry 2 is taken if that entry is good,
// else that of slot 31. With no kept slot before it, the next one after it serves, and 0 if there
// is none.
std::int64_t Recording::GroupRecords::time(std::uint64_t slot) const {
  const auto timeOf = [this](std::uint64_t s) { return loadLeI64(records.mapping->data + layout->offsetOf(s)); };
  if (!layout->isLost(slot)) return timeOf(slot);
  // The kept slot before it where it was checked with it: in its block, or
  // anywhere in the records after the index, which were all looked at.
  const std::uint64_t block = slot / kRecordsPerIndexEntry;
  const std::uint64_t indexed = layout->indexBlocks() * kRecordsPerIndexEntry;
  const auto before = layout->keptBefore(slot);
  if (before && (*before >= block * kRecordsPerIndexEntry || slot >= indexed)) return timeOf(*before);
  // Else the index's first time of the block, which no kept slot of it undercuts.
  if (block < layout->indexBlocks() && !layout->isBadIndex(block)) return loadLeI64(index.entry(block));
  if (before) return timeOf(*before);
  const std::uint64_t after = layout->keptFrom(slot);
  return after < layout->slots ? timeOf(after) : 0;
}

// The checker may answer with a layout that leaves this entry out, so callers ask isBadIndex after
// this, not before.
void Recording::GroupRecords::vetIndex(std::uint64_t block) {
  auto vetted = checker->vetIndex(records, index, sums, block);
  if (vetted != layout) {
    layout = std::move(vetted);
    recording->tellFindings(group);
  }
}

// The index answers where its entry is good. Otherwise the block is checked before time is asked,
// as time needs to know which slots are lost. Block 3 covers slots 48 to 63: slot 48 is asked
// here, slot 63 in blockLast.
std::int64_t Recording::GroupRecords::blockFirst(std::uint64_t block) {
  vetIndex(block);
  if (!layout->isBadIndex(block)) return loadLeI64(index.entry(block));
  check(block * kRecordsPerIndexEntry, (block + 1) * kRecordsPerIndexEntry);
  return time(block * kRecordsPerIndexEntry);
}

std::int64_t Recording::GroupRecords::blockLast(std::uint64_t block) {
  vetIndex(block);
  if (!layout->isBadIndex(block)) return loadLeI64(index.entry(block) + 8);
  check(block * kRecordsPerIndexEntry, (block + 1) * kRecordsPerIndexEntry);
  return time((block + 1) * kRecordsPerIndexEntry - 1);
}

// The handler is copied under the mutex and called without it, so it may call back into the
// recording. Callers must not hold the mutex.
void Recording::warn(const Warning& warning) {
  WarningHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = warningHandler_;
  }
  if (handler) handler(warning);
  else logger()->warn("{}", warning.line());
}

void Recording::tellFindings(std::uint16_t group) {
  for (const Finding& finding : checkers_[group]->takeNewFindings()) warn(Warning{finding.text});
}

// The first text for a file stays and a later one is dropped. The lock ends before warn, which
// takes it again.
void Recording::noteSideDamage(std::uint16_t group, const std::filesystem::path& file, const std::string& text,
                               bool records) {
  {
    std::lock_guard lock(mutex_);
    for (const FileDamage& known : sideDamage_[group])
      if (known.path == file) return; // said once per file
    sideDamage_[group].push_back(FileDamage{file, text, records, true});
  }
  warn(Warning{text});
}

void Recording::checkAllRecords(std::uint16_t group, const std::function<bool()>& goOn) {
  if (group >= recordFiles_.size()) return;
  GroupRecords records = groupRecords(group);
  checkers_[group]->checkAll(records.records, records.index, records.sums, goOn);
  tellFindings(group);
}

// The counts only grow, so the sum changes whenever one group leaves out more, and a caller can
// compare it with the sum seen before.
std::uint64_t Recording::checkRevision() const {
  std::uint64_t revision = 0;
  for (const auto& checker : checkers_) revision += checker->revision();
  return revision;
}

std::uint64_t Recording::recordBytesTaken(std::uint16_t group) {
  if (group >= recordFiles_.size()) return 0;
  const GroupRecords records = groupRecords(group);
  if (!records.records.mapping) return 0;
  if (records.layout->slots == 0) return kFileHeaderSize;
  // The last slot is a kept one, so its end is the end of the records: with base 32, entries of 24
  // bytes and 10 slots, 32 + 9 * 24 + 24 = 272.
  return records.layout->offsetOf(records.layout->slots - 1) + records.records.entrySize;
}

void Recording::setWarningHandler(WarningHandler handler) {
  std::lock_guard lock(mutex_);
  warningHandler_ = std::move(handler);
}

// Collects what is known so far and maps or checks nothing: a pyramid level appears once
// mapPyramid was asked for it, a finding once its blocks were checked. The checker's findings are
// fetched after the lock has ended, as they do not need it.
std::vector<FileDamage> Recording::damagedFiles(std::uint16_t group) const {
  std::vector<FileDamage> damaged;
  if (group >= recordFiles_.size()) return damaged;
  {
    std::lock_guard lock(mutex_);
    const auto note = [&](const GroupFile& file, bool records) {
      if (!file.damage.empty()) damaged.push_back({file.path, file.damage, records});
    };
    const GroupFile& records = recordFiles_[group];
    if (!records.mapping) {
      const std::string why = records.damage.empty() ? "missing record file " + platform::pathToUtf8(records.path)
                                                     : records.damage;
      damaged.push_back({records.path, why + ": its group has no records", true, true});
    } else {
      note(records, true);
    }
    note(indexFiles_[group], false);
    note(sumFiles_[group], false);
    note(indexSumFiles_[group], false);
    for (auto it = pyramidFiles_.lower_bound({group, 0}); it != pyramidFiles_.end() && it->first.first == group; ++it)
      note(it->second, false);
    damaged.insert(damaged.end(), sideDamage_[group].begin(), sideDamage_[group].end());
  }
  for (const Finding& finding : checkers_[group]->findings())
    damaged.push_back({recordFiles_[group].path, finding.text, finding.records, true});
  return damaged;
}

bool Recording::hasFile(const std::filesystem::path& file) const {
  if (packedFile_) return entries_.count(platform::pathToUtf8(file.filename())) != 0;
  std::error_code error;
  // Asks about the name itself: a link counts as there even if its target is gone, and a look that
  // fails counts as missing.
  return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

std::optional<std::uint64_t> Recording::packedMemberSize(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.size;
}

// What a level's file must look like is set down at its first use and kept by group and level,
// where damagedFiles finds its damage. The lock ends before mapFile, which takes the mutex itself.
GroupView Recording::mapPyramid(std::uint16_t group, std::uint32_t level) {
  if (group >= info.groups.size() || level == 0) return {};
  GroupFile* file = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(group, level);
    auto it = pyramidFiles_.find(key);
    if (it == pyramidFiles_.end()) {
      std::filesystem::path levelPath = pyramidFilePath(path, group, level);
      // Not cached while missing: the writer may create it later.
      if (!hasFile(levelPath)) return {};
      const auto signals = static_cast<std::uint32_t>(info.groups[group].signals.size());
      GroupFile entry;
      entry.path = std::move(levelPath);
      entry.entrySize = signals * 8;
      entry.magic = kPyramidMagic;
      entry.field12 = level;
      entry.field16 = entry.entrySize;
      entry.field20 = signals;
      it = pyramidFiles_.emplace(key, std::move(entry)).first;
    }
    file = &it->second; // map nodes stay where they are
  }
  return mapFile(*file);
}

} // namespace q7::storage
