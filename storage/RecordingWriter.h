#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/Result.h"
#include "storage/FolderLock.h"
#include "storage/GroupWriter.h"
#include "storage/RecordQueue.h"
#include "storage/RecordingInfo.h"

namespace q7::storage {

struct WriterOptions {
  std::uint64_t queueBytes = 67108864; // rounded up to a power of two, at least 64
  std::uint64_t flushIntervalMs = 200; // how far a reader of the growing files lags at most
};

struct WriterStats {
  // Taken from the queue and written. Once a record file write has failed,
  // the records of that group the system does not hold count as dropped;
  // after close this is exactly what the record files hold.
  std::uint64_t recordsWritten = 0;
  std::uint64_t bytesWritten = 0;   // record file bytes of these: record size + 8 each
  std::uint64_t recordsDropped = 0; // refused by push, or lost to a failed write
  std::uint64_t bytesQueued = 0;    // queue bytes in use now
  bool writeFailed = false;         // a write to a record file or a time index has failed
  bool folderRemoved = false;       // the recording folder was removed while it was written (writeFailed too)
};

// Writes one recording directory in the background. Producers on any thread
// push whole records of a group; the "rec-writer" thread appends them to the
// group's record file, time index and pyramid. Producers must have stopped
// pushing before close() or the destructor begins.
class alignas(64) RecordingWriter {
public:
  // Creates the directory and every group's files, then meta.json, then
  // starts the thread. Group files of an earlier recording in the directory
  // are removed; a directory that holds meta.json is refused. The writer
  // holds the folder's lock (FolderLock) until close(), so that it is never
  // packed while written; a folder removed meanwhile is a write error,
  // "write error in DIR: the recording folder was removed".
  // What create() refuses of a directory before it makes anything: a file
  // where it or a folder above it should be, a directory that holds a
  // recording already, or a place this user cannot write to (a read-only
  // disk, a folder without write permission). For an owner that checks
  // before it starts what the recording is of.
  static Result<void> checkDirectory(const std::filesystem::path& dir);
  // checkDirectory, then makes the folder and writes a block to a file in
  // it, and removes both again: what only a write shows (a full disk, a
  // file system that takes no files, as /proc for root) is refused too,
  // with the reason the system gave.
  static Result<void> probeDirectory(const std::filesystem::path& dir);
  static Result<std::unique_ptr<RecordingWriter>> create(const std::filesystem::path& dir, RecordingInfo info,
                                                         const WriterOptions& options);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Copies the record into the queue; never waits for the disk or for room.
  // False, and counted as dropped, for an unknown group, a record of the wrong
  // size, one larger than half the queue, a full queue, or after close().
  // Records dropped for a full queue (or one too small for them) are kept
  // as stretches of the recording's gaps; the first is logged at once
  // ("recording: the disk does not keep up, records are being dropped").
  // Once a stretch begins, records are refused until the writer has emptied
  // the queue to half its size, so that a disk that keeps falling behind
  // leaves a few long stretches, not one per buffer it writes.
  bool push(std::uint16_t group, std::int64_t timestampNs, std::span<const std::uint8_t> record);
  WriterStats statistics() const;
  // A stretch without data that a producer met (an outage of its link),
  // kept with the recording's gaps; any thread, before close().
  void addGap(const DataGap& gap);
  // What the link to one ECU lost while it was recorded, kept with the
  // recording when it lost anything; any thread, before close().
  void addLinkLosses(const LinkLosses& losses);
  // Writes everything queued, stops the thread and closes the files, then
  // writes meta.json again with the gaps, the dropped count and the link
  // losses when there are any; "write error in FILE: REASON" when a write to a record file or
  // a time index failed, "write error in FILE: close: REASON" when closing
  // one did. A second call succeeds at once.
  Result<void> close();

  // For a recording that never began (its measurement could not start):
  // closes, then removes the files this writer created and the folders
  // create() made, so nothing is left that looks like a recording. Files of
  // others in the folder stay, and with them the folder.
  void discard();

  const std::filesystem::path& directory() const { return dir_; }
  const RecordingInfo& info() const { return info_; }

private:
  RecordingWriter(const std::filesystem::path& dir, RecordingInfo info, const WriterOptions& options);
  Result<void> openGroupFiles();
  void run();
  void writeEntry(const RecordQueue::Entry& entry);
  void flushFiles();
  void settleFailedGroup(std::size_t group);
  void noteWriteError(const GroupWriter::FileFailure& failure);
  void noteFolderRemoved();
  // A record the queue had no room for, and the first one taken after such.
  void noteDropped(std::int64_t timestampNs);
  void endDropStretch();
  // meta.json once more, closed: with the gaps in time order, the dropped
  // count and the link losses, and without the mark of a recording being
  // written.
  Result<void> writeLosses();

  std::filesystem::path dir_;
  FolderLock lock_;
  // The outermost folder create() made for dir_ (dir_ itself or a parent);
  // empty when dir_ existed.
  std::filesystem::path createdRoot_;
  RecordingInfo info_;
  WriterOptions options_;
  RecordQueue queue_;
  // Record size per group, fixed at create: push checks against it without a
  // lock while the writer thread owns the group writers.
  std::vector<std::uint32_t> recordSizes_;
  std::vector<std::unique_ptr<GroupWriter>> groups_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool described_ = false; // meta.json was written at the start
  // The writer thread wrote all it was given (for close()'s progress).
  std::mutex drainMutex_;
  std::condition_variable drainedChanged_;
  bool drained_ = false; // guarded by drainMutex_
  std::atomic<bool> accepting_{false};
  std::atomic<std::uint64_t> recordsWritten_{0};
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<std::uint64_t> recordsDropped_{0};
  std::atomic<bool> writeError_{false};
  std::atomic<bool> folderRemoved_{false};
  Error firstWriteError_;             // set by the writer thread before writeError_
  // Records of each group counted as written; after a failed write cut back
  // to what the record file holds. Writer thread only.
  std::vector<std::uint64_t> counted_;
  std::vector<bool> settled_;
  bool pyramidFailureLogged_ = false; // writer thread only

  // The gaps met so far: outages and silent lists the producers told, and
  // the stretches of records dropped for a full queue, the last one open
  // while dropping_; and the producers' link losses.
  std::mutex gapsMutex_;
  std::vector<DataGap> gaps_;
  std::vector<LinkLosses> linkLosses_;
  std::atomic<bool> dropping_{false};
  // Under gapsMutex_: the stretch of gaps_ that grows, none before the first
  // drop, and how many stretches there are.
  std::optional<std::size_t> dropStretch_;
  std::size_t dropStretches_ = 0;
};

} // namespace q7::storage
