#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "a2l/Conversion.h"
#include "platform/Result.h"
#include "storage/AppendFile.h"
#include "storage/BlockSumWriter.h"
#include "storage/PyramidWriter.h"
#include "storage/RecordingInfo.h"

namespace q7::storage {

// The files of one record group while a recording is written: the record
// file, the time index and the pyramid levels. Used by the writer thread only.
class GroupWriter {
public:
  // Creates the record and time-index files with their headers (flushed, so
  // readers can map them at once) and compiles the signals' conversions.
  // "cannot create P: REASON" (ioError; REASON names the call unless it is the
  // open), "S: outside the group record" (invalidArgument), "S: " and the
  // conversion's error.
  // The block sums go to the group's sum file, tagged with `identity` (see
  // recordingIdentity); a sum file that cannot be made is logged, and the
  // group is written without it.
  static Result<std::unique_ptr<GroupWriter>> open(const std::filesystem::path& dir, std::uint16_t number,
                                                   const GroupInfo& info, std::uint64_t identity);
  ~GroupWriter();
  GroupWriter(const GroupWriter&) = delete;
  GroupWriter& operator=(const GroupWriter&) = delete;

  // Appends one record, then advances the index and the pyramid. False when
  // the record file write failed, now or before: after its first failure the
  // group takes no more records, so index and pyramid never run ahead of it.
  bool write(std::int64_t timestampNs, std::span<const std::uint8_t> record, bool& pyramidFailureLogged);
  // Record file, pyramid levels from level 1 upward, the time index, then
  // the block sums.
  void flush();
  // Closes every file, cutting partial entries left by a failed write. A
  // close that fails shows in the failures below.
  void close();

  const GroupInfo& info() const { return info_; }
  std::uint64_t recordCount() const { return recordCount_; }

  // The first failed write or close of a file of the group: which file, the
  // errno and the system call.
  struct FileFailure {
    std::filesystem::path file;
    int errnum = 0;
    std::string_view call;
  };

  // The record file's state after a failed write: the whole records the
  // system holds (those a reader finds after close).
  bool recordFileFailed() const { return recordFile_.failed(); }
  std::optional<FileFailure> recordFileFailure() const;
  std::uint64_t recordsInFile() const;
  std::filesystem::path recordFile() const;
  // The time index: its entries stop at a failed write, records go on, and
  // a reader finds the records past its end without it.
  std::optional<FileFailure> indexFileFailure() const;

private:
  struct SignalDecoder {
    a2l::DataType type;
    bool msbFirst;
    std::optional<std::uint64_t> bitMask;
    std::uint32_t offset;
  };

  GroupWriter(const std::filesystem::path& dir, std::uint16_t number, const GroupInfo& info);

  std::filesystem::path dir_;
  std::uint16_t number_;
  GroupInfo info_;
  // Before the files it sums: they hand it their last sums as they close.
  BlockSumWriter sums_;
  // The index's sums apart, in block order: a reader checking the whole
  // index reads them without the record file's sums.
  BlockSumWriter indexSums_;
  AppendFile recordFile_;
  AppendFile indexFile_;
  std::uint64_t recordCount_ = 0;
  std::int64_t block_[2] = {0, 0}; // first and last timestamp of the current 16 records
  std::vector<a2l::Conversion> conversions_;
  std::vector<SignalDecoder> decoders_;
  std::vector<double> values_; // physical values of the record being written
  PyramidWriter pyramid_;
  std::int64_t lastTimestamp_ = INT64_MIN;
};

} // namespace q7::storage
