/*
 * Writes the files of one record group: each record goes to the record file behind its timestamp,
 * every sixteenth completes a time-index entry, and the decoded signals feed the pyramid. A group
 * comes only from open, which returns it complete or not at all; then write appends, and flush and
 * close treat the data files before the sums over them. The record file leads: once it has failed,
 * write takes nothing more, while a failed index does not stop the records.
 */
#include "storage/GroupWriter.h"

#include "a2l/RawCodec.h"
#include "platform/ProcessServices.h"
#include "storage/BlockSumFormat.h"
#include "storage/GroupFileFormat.h"
#include "storage/GroupFingerprint.h"
#include "storage/RecordingPaths.h"

#include <limits>

namespace q7::storage {

namespace {

// A file created with its header, flushed; false when any of it failed.
// `sums`, when there are sums, sums the file from its header on.
bool createWithHeader(AppendFile& file, const std::filesystem::path& path, const FileHeader& header,
                      BlockSumWriter* sums, std::uint16_t code) {
  if (!file.create(path)) return false;
  if (sums != nullptr) file.sumInto(std::make_unique<BlockSummer>(*sums, code));
  return file.append(header.data(), header.size()) && file.flush();
}

Error cannotCreate(const std::filesystem::path& path, const AppendFile& file) {
  std::string context = "cannot create " + platform::pathToUtf8(path);
  if (file.failedCall() != "open") context += ": " + std::string(file.failedCall());
  return errnoError(ErrorCode::ioError, file.failureErrno(), context);
}

std::optional<GroupWriter::FileFailure> failureOf(const AppendFile& file, std::filesystem::path path) {
  if (!file.failed()) return std::nullopt;
  return GroupWriter::FileFailure{std::move(path), file.failureErrno(), file.failedCall()};
}

} // namespace

GroupWriter::GroupWriter(const std::filesystem::path& dir, std::uint16_t number, const GroupInfo& info)
    : dir_(dir), number_(number), info_(info) {}

// Also runs when open gives up halfway and after an explicit close, so close must cope with files
// never created and with being called twice.
GroupWriter::~GroupWriter() { close(); }

Result<std::unique_ptr<GroupWriter>> GroupWriter::open(const std::filesystem::path& dir, std::uint16_t number,
                                                       const GroupInfo& info, std::uint64_t identity) {
  // The header stores recordSize + 8 in 32 bits, so 4294967287 is the largest size that does not
  // wrap there.
  if (info.recordSize > std::numeric_limits<std::uint32_t>::max() - 8)
    return Error{ErrorCode::invalidArgument, info.name + ": record size too large"};
  std::unique_ptr<GroupWriter> group(new GroupWriter(dir, number, info));

  const std::filesystem::path recordPath = recordFilePath(dir, number);
  const std::filesystem::path indexPath = indexFilePath(dir, number);
  const std::filesystem::path sumPath = sumFilePath(dir, number);
  // Null means going on without sums. The pointer leads into the heap object, so it stays valid
  // when the unique_ptr is handed to the caller.
  BlockSumWriter* sums = group->sums_.create(sumPath, identity) ? &group->sums_ : nullptr;
  group->pyramid_.sumInto(sums);
  if (!createWithHeader(group->recordFile_, recordPath,
                        recordFileHeader(info.recordSize, number, groupFingerprint(info)), sums, kSumRecordFile))
    return cannotCreate(recordPath, group->recordFile_);
  BlockSumWriter* indexSums =
      group->indexSums_.create(indexSumFilePath(dir, number), identity) ? &group->indexSums_ : nullptr;
  if (!createWithHeader(group->indexFile_, indexPath, indexFileHeader(), indexSums, kSumIndexFile))
    return cannotCreate(indexPath, group->indexFile_);

  for (const SignalInfo& signal : info.signals) {
    // Added in 64 bits: offset 4294967295 plus a 4-byte type gives 4294967299 and is refused,
    // where 32 bits would wrap to 3 and pass.
    const std::uint64_t end = std::uint64_t{signal.recordOffset} + a2l::dataTypeSize(signal.type);
    if (end > info.recordSize) return Error{ErrorCode::invalidArgument, signal.name + ": outside the group record"};
    auto conversion = a2l::Conversion::create(signal.conversion);
    if (!conversion) return withContext(signal.name, conversion.error());
    // conversions_ and decoders_ grow in step, one entry per signal, because write pairs them by
    // index.
    group->conversions_.push_back(std::move(conversion).value());
    group->decoders_.push_back(SignalDecoder{signal.type, signal.byteOrder == a2l::ByteOrder::MsbFirst,
                                             signal.bitMask, signal.recordOffset});
  }
  group->values_.assign(info.signals.size(), 0.0);
  return group;
}

bool GroupWriter::write(std::int64_t timestampNs, std::span<const std::uint8_t> record,
                        bool& pyramidFailureLogged) {
  if (recordFile_.failed()) return false;
  // Told before the bytes are appended, while recordCount_ is still the number of this record
  // counted from zero.
  sums_.atRecord(recordCount_);
  indexSums_.atRecord(recordCount_);
  // Timestamps in a record file never decrease.
  if (timestampNs < lastTimestamp_) timestampNs = lastTimestamp_;
  // After a stamp of 500, a record stamped 480 is stored as 500. The start value INT64_MIN lets
  // the first record through unchanged.
  lastTimestamp_ = timestampNs;

  std::uint8_t stamp[8];
  storeLe64(stamp, static_cast<std::uint64_t>(timestampNs));
  // Stamp and record are two appends, so a failure can leave part of an entry; recordCount_ then
  // stays as it was, and close cuts the rest.
  bool written = recordFile_.append(stamp, sizeof stamp);
  if (written && !record.empty()) written = recordFile_.append(record.data(), record.size());
  if (!written) return false;

  const std::uint64_t k = recordCount_++;
  // Record 0 sets the block's first stamp and record 15 its last, which completes the entry. After
  // 20 records the index holds one entry, and records 16 to 19 have none yet.
  const std::uint64_t inBlock = k % kRecordsPerIndexEntry;
  if (inBlock == 0) block_[0] = timestampNs;
  if (inBlock == kRecordsPerIndexEntry - 1) {
    block_[1] = timestampNs;
    std::uint8_t entry[kIndexEntrySize];
    storeLe64(entry, static_cast<std::uint64_t>(block_[0]));
    storeLe64(entry + 8, static_cast<std::uint64_t>(block_[1]));
    // A failure is the index file's to report (indexFileFailure).
    (void)indexFile_.append(entry, sizeof entry);
  }

  if (!decoders_.empty()) {
    for (std::size_t s = 0; s < decoders_.size(); ++s) {
      const SignalDecoder& d = decoders_[s];
      // open checked the offsets against info_.recordSize, not against this span, so the caller
      // must pass records of that size.
      const double raw = a2l::decodeRaw(d.type, d.msbFirst, record.subspan(d.offset), d.bitMask);
      values_[s] = conversions_[s].toPhysical(raw);
    }
    pyramid_.add(dir_, number_, values_, values_, pyramidFailureLogged);
  }
  return true;
}

std::uint64_t GroupWriter::recordsInFile() const {
  const std::uint64_t bytes = recordFile_.bytesWritten();
  // Keeps the unsigned subtraction below from wrapping while no more than the header is out. With
  // 24-byte records, 112 bytes give (112 - 32) / 32 = 2 whole records, and the 16 bytes left over
  // do not count.
  if (bytes <= kFileHeaderSize) return 0;
  return (bytes - kFileHeaderSize) / (std::uint64_t{info_.recordSize} + 8);
}

std::filesystem::path GroupWriter::recordFile() const { return recordFilePath(dir_, number_); }

std::optional<GroupWriter::FileFailure> GroupWriter::recordFileFailure() const {
  return failureOf(recordFile_, recordFile());
}

std::optional<GroupWriter::FileFailure> GroupWriter::indexFileFailure() const {
  return failureOf(indexFile_, indexFilePath(dir_, number_));
}

void GroupWriter::flush() {
  // Records go out before the index entries that describe them, and the sums after the data they
  // cover.
  recordFile_.flush();
  pyramid_.flush();
  indexFile_.flush();
  sums_.flush();
  indexSums_.flush();
}

void GroupWriter::close() {
  // The last, partial blocks are summed as the files close, after every record.
  sums_.atRecord(recordCount_);
  indexSums_.atRecord(recordCount_);
  pyramid_.close();
  indexFile_.close(kFileHeaderSize, kIndexEntrySize);
  recordFile_.close(kFileHeaderSize, std::uint64_t{info_.recordSize} + 8);
  // Only now, since the files above hand over their last sums while closing.
  sums_.close();
  indexSums_.close();
}

} // namespace q7::storage
