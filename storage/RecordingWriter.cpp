#include "storage/RecordingWriter.h"

#include "platform/ErrnoText.h"
#include "platform/FileCalls.h"
#include "platform/FileRemoval.h"
#include "platform/FolderCreation.h"
#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "platform/ThreadName.h"
#include "storage/GroupFingerprint.h"
#include "storage/MetaJson.h"
#include "storage/RecordingPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace q7::storage {

namespace {
constexpr auto kIdlePoll = std::chrono::milliseconds(2);

// Beyond this many stretches of dropped records the last one grows instead,
// so that a disk that keeps failing to keep up costs no more memory.
constexpr std::size_t kMaxDropStretches = 4096;

// A queue that still holds this much at the stop takes a while to write out:
// the user is told, so a run that goes on after its end is no riddle.
constexpr std::uint64_t kDrainToldBytes = 1 << 20;
// How often close() says how much is left of such a drain.
constexpr auto kDrainProgressPeriod = std::chrono::seconds(3);

// Group files that an earlier recording left in the directory would be taken
// for this recording's (a pyramid level this one never reaches, say). They go
// before anything is written; a reader that still maps one keeps its copy.
Result<void> removeStaleGroupFiles(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!isGroupFileName(path.filename().string()) || it->is_directory(error)) continue;
    if (auto removed = platform::removeFile(path); !removed)
      return Error{ErrorCode::ioError,
                   "cannot create " + platform::pathToUtf8(path) + ": " + platform::errnoText(removed.error().osError),
                   removed.error().osError};
  }
  if (error)
    return Error{ErrorCode::ioError, "cannot create " + platform::pathToUtf8(dir) + ": " + error.message()};
  return {};
}

// The outermost of dir and its parents that does not exist yet.
std::filesystem::path missingRoot(const std::filesystem::path& dir) {
  std::filesystem::path root;
  std::error_code error;
  for (std::filesystem::path p = dir.lexically_normal(); !p.empty() && p.has_relative_path(); p = p.parent_path()) {
    if (p.filename().empty()) continue; // a trailing separator
    if (std::filesystem::exists(std::filesystem::symlink_status(p, error))) break;
    root = p;
    if (p == p.parent_path()) break;
  }
  return root;
}

// The folders from dir up to createdRoot, while empty: those made for it.
// Ones not there (not made, as after a failed createFolders) are passed.
void removeFoldersMade(const std::filesystem::path& dir, const std::filesystem::path& createdRoot) {
  if (createdRoot.empty()) return;
  std::error_code error;
  for (std::filesystem::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (p.filename().empty()) continue;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(p, error));
    if ((there && !platform::removeEmptyFolder(p)) || p == createdRoot || p == p.parent_path()) break;
  }
}

// Writes a block to a new file in dir and removes it; the errno of the
// first call that failed, 0 when none did.
int writeProbeFile(const std::filesystem::path& dir) {
  constexpr std::size_t kProbeBytes = 4096;
  const platform::FileCalls& calls = platform::fileCalls();
  const std::filesystem::path probe = dir / (".write-probe-" + std::to_string(::getpid()));
  const int fd = calls.open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int reason = 0;
  const std::vector<char> block(kProbeBytes, 0);
  for (std::size_t done = 0; done < block.size();) {
    const ssize_t n = calls.write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems find the disk full only when the data go out.
  if (reason == 0 && calls.fsync(fd) != 0) reason = errno;
  calls.close(fd);
  (void)platform::removeFile(probe);
  return reason;
}

// Removes the writer's own files: meta.json and the group files (create()
// removed any older ones first), then the folders it made, while empty.
void removeCreated(const std::filesystem::path& dir, const std::filesystem::path& createdRoot) {
  (void)platform::removeFile(dir / "meta.json");
  std::error_code error;
  std::vector<std::filesystem::path> ours;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    if (isGroupFileName(it->path().filename().string())) ours.push_back(it->path());
  for (const auto& path : ours) (void)platform::removeFile(path);
  removeFoldersMade(dir, createdRoot);
}
} // namespace

RecordingWriter::RecordingWriter(const std::filesystem::path& dir, RecordingInfo info, const WriterOptions& options)
    : dir_(dir), info_(std::move(info)), options_(options), queue_(options.queueBytes) {
  recordSizes_.reserve(info_.groups.size());
  for (const GroupInfo& group : info_.groups) recordSizes_.push_back(group.recordSize);
}

Result<void> RecordingWriter::checkDirectory(const std::filesystem::path& dir) {
  const std::string dirText = platform::pathToUtf8(dir);
  std::error_code error;
  // The nearest part of the path that is there must be a directory.
  std::filesystem::path there = dir.lexically_normal();
  while (!there.empty() && there.has_relative_path() && !std::filesystem::exists(there, error))
    there = there.parent_path();
  if (!there.empty() && std::filesystem::exists(there, error) && !std::filesystem::is_directory(there, error))
    return Error{ErrorCode::ioError,
                 "cannot create " + dirText + ": " + std::make_error_code(std::errc::not_a_directory).message()};
  if (std::filesystem::exists(dir / "meta.json", error))
    return Error{ErrorCode::alreadyOpen, dirText + " already contains a recording"};
  // The files go in there: a folder on a read-only disk, or one this user
  // may not write to, is refused before anything waits on the recording.
  const std::filesystem::path base = there.empty() ? std::filesystem::path(".") : there;
  if (::access(base.c_str(), W_OK | X_OK) != 0) {
    const int reason = errno;
    return Error{reason == EACCES ? ErrorCode::permissionDenied : ErrorCode::ioError,
                 "cannot create " + dirText + ": " + platform::errnoText(reason), reason};
  }
  return {};
}

Result<void> RecordingWriter::probeDirectory(const std::filesystem::path& dir) {
  if (auto usable = checkDirectory(dir); !usable) return usable.error();
  const std::filesystem::path createdRoot = missingRoot(dir);
  if (auto made = platform::createFolders(dir); !made) {
    removeFoldersMade(dir, createdRoot);
    return made.error();
  }
  const int reason = writeProbeFile(dir);
  removeFoldersMade(dir, createdRoot);
  if (reason == 0) return {};
  return Error{reason == EACCES || reason == EPERM ? ErrorCode::permissionDenied : ErrorCode::ioError,
               "cannot create " + platform::pathToUtf8(dir) + ": " + platform::errnoText(reason), reason};
}

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::create(const std::filesystem::path& dir, RecordingInfo info,
                                                                 const WriterOptions& options) {
  if (auto usable = checkDirectory(dir); !usable) return usable.error();
  const std::string dirText = platform::pathToUtf8(dir);
  const std::filesystem::path createdRoot = missingRoot(dir);
  if (auto made = platform::createFolders(dir); !made) return made.error();
  std::error_code error;

  const bool hasMeta = std::filesystem::exists(dir / "meta.json", error);
  if (hasMeta) return Error{ErrorCode::alreadyOpen, dirText + " already contains a recording"};
  if (error) return Error{ErrorCode::ioError, "cannot create " + dirText + ": " + error.message()};
  if (info.groups.size() > 65536)
    return Error{ErrorCode::invalidArgument, dirText + ": more than 65536 groups"};

  platform::raiseOpenFileLimit();

  std::unique_ptr<RecordingWriter> writer;
  try {
    writer.reset(new RecordingWriter(dir, std::move(info), options));
  } catch (const std::bad_alloc&) {
    return Error{ErrorCode::invalidArgument, dirText + ": no memory for a queue of " +
                                                 std::to_string(RecordQueue::capacityFor(options.queueBytes)) +
                                                 " bytes"};
  }
  writer->createdRoot_ = createdRoot;
  auto locked = FolderLock::forWriting(dir);
  if (!locked) return locked.error();
  writer->lock_ = std::move(locked).value();
  if (auto removed = removeStaleGroupFiles(dir); !removed) return removed.error();
  // A writer that fails here leaves no half recording behind.
  if (auto opened = writer->openGroupFiles(); !opened) {
    writer->discard();
    return opened.error();
  }
  // Says that the recording is not closed yet, until close() replaces it.
  writer->info_.writing = true;
  if (auto written = writeMeta(dir, writer->info_); !written) {
    writer->discard();
    return written.error();
  }
  writer->described_ = true;

  writer->running_ = true;
  writer->accepting_ = true;
  try {
    writer->thread_ = std::thread([w = writer.get()] { w->run(); });
  } catch (const std::system_error& failure) {
    writer->running_ = false;
    writer->accepting_ = false;
    writer->discard();
    return Error{ErrorCode::ioError, "cannot start the recording writer: " + std::string(failure.what())};
  }
  return writer;
}

RecordingWriter::~RecordingWriter() { (void)close(); }

Result<void> RecordingWriter::openGroupFiles() {
  const std::uint64_t identity = recordingIdentity(info_);
  for (std::size_t i = 0; i < info_.groups.size(); ++i) {
    auto group = GroupWriter::open(dir_, static_cast<std::uint16_t>(i), info_.groups[i], identity);
    if (!group) return group.error();
    groups_.push_back(std::move(group).value());
  }
  counted_.assign(groups_.size(), 0);
  settled_.assign(groups_.size(), false);
  return {};
}

bool RecordingWriter::push(std::uint16_t group, std::int64_t timestampNs, std::span<const std::uint8_t> record) {
  if (!accepting_.load(std::memory_order_acquire) || group >= recordSizes_.size() ||
      record.size() != recordSizes_[group]) {
    recordsDropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const bool dropping = dropping_.load(std::memory_order_relaxed);
  if ((dropping && queue_.bytesQueued() > queue_.capacity() / 2) || !queue_.push(group, timestampNs, record)) {
    recordsDropped_.fetch_add(1, std::memory_order_relaxed);
    noteDropped(timestampNs);
    return false;
  }
  if (dropping) endDropStretch();
  return true;
}

void RecordingWriter::noteDropped(std::int64_t timestampNs) {
  bool first = false;
  {
    std::lock_guard lock(gapsMutex_);
    // A new stretch begins after records were taken again, unless there are
    // too many: then the last one grows.
    if (!dropping_.load(std::memory_order_relaxed)) {
      dropping_.store(true, std::memory_order_relaxed);
      first = !dropStretch_.has_value();
      if (dropStretches_ < kMaxDropStretches) {
        DataGap stretch;
        stretch.kind = DataGap::Kind::dropped;
        stretch.startNs = stretch.endNs = timestampNs;
        gaps_.push_back(stretch);
        dropStretch_ = gaps_.size() - 1;
        ++dropStretches_;
      }
    }
    DataGap& open = gaps_[*dropStretch_];
    open.startNs = std::min(open.startNs, timestampNs);
    open.endNs = std::max(open.endNs, timestampNs);
    ++open.records;
  }
  if (first) logger()->warn("recording: the disk does not keep up, records are being dropped");
}

void RecordingWriter::endDropStretch() {
  std::lock_guard lock(gapsMutex_);
  dropping_.store(false, std::memory_order_relaxed);
}

void RecordingWriter::addGap(const DataGap& gap) {
  std::lock_guard lock(gapsMutex_);
  gaps_.push_back(gap);
}

void RecordingWriter::addLinkLosses(const LinkLosses& losses) {
  if (!losses.any()) return;
  std::lock_guard lock(gapsMutex_);
  linkLosses_.push_back(losses);
}

Result<void> RecordingWriter::writeLosses() {
  RecordingInfo info = info_;
  {
    std::lock_guard lock(gapsMutex_);
    info.gaps = gaps_;
    info.linkLosses = linkLosses_;
  }
  info.recordsDropped = recordsDropped_.load();
  // Closed: the description made at the start is replaced, so that a
  // reader tells this recording from one whose writer ended without it.
  if (!described_) return {};
  info.writing = false;
  std::stable_sort(info.gaps.begin(), info.gaps.end(),
                   [](const DataGap& a, const DataGap& b) { return a.startNs < b.startNs; });
  info_ = std::move(info);
  return writeMeta(dir_, info_);
}

WriterStats RecordingWriter::statistics() const {
  WriterStats stats;
  stats.recordsWritten = recordsWritten_.load(std::memory_order_relaxed);
  stats.bytesWritten = bytesWritten_.load(std::memory_order_relaxed);
  stats.recordsDropped = recordsDropped_.load(std::memory_order_relaxed);
  stats.bytesQueued = queue_.bytesQueued();
  stats.writeFailed = writeError_.load(std::memory_order_acquire);
  stats.folderRemoved = folderRemoved_.load(std::memory_order_acquire);
  return stats;
}

void RecordingWriter::writeEntry(const RecordQueue::Entry& entry) {
  GroupWriter& group = *groups_[entry.group];
  if (!group.write(entry.timestampNs, entry.record, pyramidFailureLogged_)) {
    recordsDropped_.fetch_add(1, std::memory_order_relaxed);
    settleFailedGroup(entry.group);
    return;
  }
  ++counted_[entry.group];
  recordsWritten_.fetch_add(1, std::memory_order_relaxed);
  bytesWritten_.fetch_add(entry.record.size() + 8, std::memory_order_relaxed);
}

// The first failed write of a group's record file: the records counted as
// written that never reached the file become dropped ones, and the first
// such failure of the recording is logged and kept for close().
void RecordingWriter::settleFailedGroup(std::size_t index) {
  if (settled_[index]) return;
  settled_[index] = true;
  const GroupWriter& group = *groups_[index];
  const std::uint64_t held = std::min(group.recordsInFile(), counted_[index]);
  const std::uint64_t lost = counted_[index] - held;
  counted_[index] = held;
  recordsWritten_.fetch_sub(lost, std::memory_order_relaxed);
  bytesWritten_.fetch_sub(lost * (std::uint64_t{group.info().recordSize} + 8), std::memory_order_relaxed);
  recordsDropped_.fetch_add(lost, std::memory_order_relaxed);
  if (const auto failure = group.recordFileFailure()) noteWriteError(*failure);
}

// The first failure of any group file that holds what was measured (a record
// file or a time index) is the recording's write error: logged once, kept
// for close(), and in the statistics at once.
void RecordingWriter::noteWriteError(const GroupWriter::FileFailure& failure) {
  if (writeError_.load(std::memory_order_relaxed)) return;
  std::string context = "write error in " + platform::pathToUtf8(failure.file);
  if (failure.call != "write") context += ": " + std::string(failure.call);
  firstWriteError_ = errnoError(ErrorCode::ioError, failure.errnum, context);
  writeError_.store(true, std::memory_order_release);
  logger()->error("recording: {}", firstWriteError_.message);
}

// Records written after the folder was removed would go into files nobody
// finds: the first flush that sees it ends the recording with an error.
void RecordingWriter::noteFolderRemoved() {
  if (folderRemoved_.load(std::memory_order_relaxed) || !lock_.folderRemoved()) return;
  accepting_.store(false, std::memory_order_release);
  folderRemoved_.store(true, std::memory_order_release);
  if (writeError_.load(std::memory_order_relaxed)) return;
  firstWriteError_ = Error{ErrorCode::notFound, "write error in " + platform::pathToUtf8(dir_) +
                                                    ": the recording folder was removed"};
  writeError_.store(true, std::memory_order_release);
  logger()->error("recording: {}", firstWriteError_.message);
}

void RecordingWriter::flushFiles() {
  noteFolderRemoved();
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    groups_[i]->flush();
    if (groups_[i]->recordFileFailed()) settleFailedGroup(i);
    if (const auto failure = groups_[i]->indexFileFailure()) noteWriteError(*failure);
  }
}

void RecordingWriter::run() {
  platform::setThreadName("rec-writer");
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(options_.flushIntervalMs);
  auto deadline = Clock::now() + interval;
  for (;;) {
    bool wrote = false;
    RecordQueue::Entry entry;
    for (std::uint32_t n = 1; queue_.front(entry); ++n) {
      writeEntry(entry);
      queue_.release();
      wrote = true;
      // Keep the flush period also while the queue never runs dry.
      if (n % 256 == 0 && Clock::now() >= deadline) break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      flushFiles();
      deadline = now + interval;
    }
    if (wrote) continue;
    if (running_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(kIdlePoll);
      continue;
    }
    // close() has cleared running: everything pushed before is in the queue.
    if (!queue_.front(entry)) break;
  }
  flushFiles();
  std::lock_guard lock(drainMutex_);
  drained_ = true;
  drainedChanged_.notify_all();
}

void RecordingWriter::discard() {
  (void)close();
  // Files still open when create() failed halfway.
  groups_.clear();
  removeCreated(dir_, createdRoot_);
}

Result<void> RecordingWriter::close() {
  if (!thread_.joinable()) return {};
  accepting_.store(false, std::memory_order_release);
  const std::uint64_t queued = queue_.bytesQueued();
  const bool slow = queued >= kDrainToldBytes;
  if (slow) logger()->warn("recording: {:.1f} MB still to write after the stop", static_cast<double>(queued) / 1e6);
  running_.store(false, std::memory_order_release);
  if (slow) {
    // A slow disk may take minutes for the rest: how far it got, now and then.
    std::unique_lock lock(drainMutex_);
    while (!drainedChanged_.wait_for(lock, kDrainProgressPeriod, [this] { return drained_; }))
      logger()->warn("recording: {:.1f} MB still to write", static_cast<double>(queue_.bytesQueued()) / 1e6);
  }
  thread_.join();
  for (auto& group : groups_) {
    group->close();
    // What only the close found.
    for (const auto& failure : {group->recordFileFailure(), group->indexFileFailure()})
      if (failure) noteWriteError(*failure);
  }
  groups_.clear();
  // A removed folder is not made again for its description.
  Result<void> described = folderRemoved_.load(std::memory_order_acquire) ? Result<void>{} : writeLosses();
  lock_ = FolderLock{}; // packing may begin
  if (writeError_.load()) return firstWriteError_;
  return described;
}

} // namespace q7::storage
