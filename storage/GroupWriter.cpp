#include "storage/GroupWriter.h"

#include "a2l/RawCodec.h"
#include "platform/ProcessServices.h"
#include "storage/GroupFileFormat.h"
#include "storage/RecordingPaths.h"

#include <limits>

namespace q7::storage {

GroupWriter::GroupWriter(const std::filesystem::path& dir, std::uint16_t number, const GroupInfo& info)
    : dir_(dir), number_(number), info_(info) {}

GroupWriter::~GroupWriter() { close(); }

Result<std::unique_ptr<GroupWriter>> GroupWriter::open(const std::filesystem::path& dir, std::uint16_t number,
                                                       const GroupInfo& info) {
  if (info.recordSize > std::numeric_limits<std::uint32_t>::max() - 8)
    return Error{ErrorCode::invalidArgument, info.name + ": record size too large"};
  std::unique_ptr<GroupWriter> group(new GroupWriter(dir, number, info));

  const std::filesystem::path recordPath = recordFilePath(dir, number);
  const std::filesystem::path indexPath = indexFilePath(dir, number);
  const FileHeader recordHeader = recordFileHeader(info.recordSize);
  const FileHeader indexHeader = indexFileHeader();
  const bool recordOk = group->recordFile_.create(recordPath) &&
                        group->recordFile_.append(recordHeader.data(), recordHeader.size()) &&
                        group->recordFile_.flush();
  const bool indexOk = group->indexFile_.create(indexPath) &&
                       group->indexFile_.append(indexHeader.data(), indexHeader.size()) && group->indexFile_.flush();
  if (!recordOk || !indexOk)
    return Error{ErrorCode::ioError, "cannot create " + platform::pathToUtf8(recordOk ? indexPath : recordPath)};

  for (const SignalInfo& signal : info.signals) {
    const std::uint64_t end = std::uint64_t{signal.recordOffset} + a2l::dataTypeSize(signal.type);
    if (end > info.recordSize) return Error{ErrorCode::invalidArgument, signal.name + ": outside the group record"};
    auto conversion = a2l::Conversion::create(signal.conversion);
    if (!conversion) return withContext(signal.name, conversion.error());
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
  // Timestamps in a record file never decrease.
  if (timestampNs < lastTimestamp_) timestampNs = lastTimestamp_;
  lastTimestamp_ = timestampNs;

  std::uint8_t stamp[8];
  storeLe64(stamp, static_cast<std::uint64_t>(timestampNs));
  bool written = recordFile_.append(stamp, sizeof stamp);
  if (written && !record.empty()) written = recordFile_.append(record.data(), record.size());
  if (!written) return false;

  const std::uint64_t k = recordCount_++;
  const std::uint64_t inBlock = k % kRecordsPerIndexEntry;
  if (inBlock == 0) block_[0] = timestampNs;
  if (inBlock == kRecordsPerIndexEntry - 1) {
    block_[1] = timestampNs;
    std::uint8_t entry[kIndexEntrySize];
    storeLe64(entry, static_cast<std::uint64_t>(block_[0]));
    storeLe64(entry + 8, static_cast<std::uint64_t>(block_[1]));
    indexFile_.append(entry, sizeof entry);
  }

  if (!decoders_.empty()) {
    for (std::size_t s = 0; s < decoders_.size(); ++s) {
      const SignalDecoder& d = decoders_[s];
      const double raw = a2l::decodeRaw(d.type, d.msbFirst, record.subspan(d.offset), d.bitMask);
      values_[s] = conversions_[s].toPhysical(raw);
    }
    pyramid_.add(dir_, number_, values_, values_, pyramidFailureLogged);
  }
  return true;
}

std::uint64_t GroupWriter::recordsInFile() const {
  const std::uint64_t bytes = recordFile_.bytesWritten();
  if (bytes <= kFileHeaderSize) return 0;
  return (bytes - kFileHeaderSize) / (std::uint64_t{info_.recordSize} + 8);
}

std::filesystem::path GroupWriter::recordFile() const { return recordFilePath(dir_, number_); }

void GroupWriter::flush() {
  recordFile_.flush();
  pyramid_.flush();
  indexFile_.flush();
}

void GroupWriter::close() {
  pyramid_.close();
  indexFile_.close(kFileHeaderSize, kIndexEntrySize);
  recordFile_.close(kFileHeaderSize, std::uint64_t{info_.recordSize} + 8);
}

} // namespace q7::storage
