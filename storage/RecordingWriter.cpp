#include "storage/RecordingWriter.h"

#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "platform/ThreadName.h"
#include "storage/MetaJson.h"
#include "storage/RecordingPaths.h"

#include <chrono>
#include <new>
#include <system_error>

namespace q7::storage {

namespace {
constexpr auto kIdlePoll = std::chrono::milliseconds(2);

// Group files that an earlier recording left in the directory would be taken
// for this recording's (a pyramid level this one never reaches, say). They go
// before anything is written; a reader that still maps one keeps its copy.
Result<void> removeStaleGroupFiles(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!isGroupFileName(path.filename().string()) || it->is_directory(error)) continue;
    std::error_code removeError;
    std::filesystem::remove(path, removeError);
    if (removeError)
      return Error{ErrorCode::ioError, "cannot create " + platform::pathToUtf8(path) + ": " + removeError.message()};
  }
  if (error)
    return Error{ErrorCode::ioError, "cannot create " + platform::pathToUtf8(dir) + ": " + error.message()};
  return {};
}
} // namespace

RecordingWriter::RecordingWriter(const std::filesystem::path& dir, RecordingInfo info, const WriterOptions& options)
    : dir_(dir), info_(std::move(info)), options_(options), queue_(options.queueBytes) {
  recordSizes_.reserve(info_.groups.size());
  for (const GroupInfo& group : info_.groups) recordSizes_.push_back(group.recordSize);
}

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::create(const std::filesystem::path& dir, RecordingInfo info,
                                                                 const WriterOptions& options) {
  const std::string dirText = platform::pathToUtf8(dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return Error{ErrorCode::ioError, "cannot create " + dirText + ": " + error.message()};
  if (!std::filesystem::is_directory(dir, error))
    return Error{ErrorCode::ioError, "cannot create " + dirText + ": " + std::make_error_code(std::errc::not_a_directory).message()};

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
  if (auto removed = removeStaleGroupFiles(dir); !removed) return removed.error();
  if (auto opened = writer->openGroupFiles(); !opened) return opened.error();
  if (auto written = writeMeta(dir, writer->info_); !written) return written.error();

  writer->running_ = true;
  writer->accepting_ = true;
  try {
    writer->thread_ = std::thread([w = writer.get()] { w->run(); });
  } catch (const std::system_error& failure) {
    writer->running_ = false;
    writer->accepting_ = false;
    return Error{ErrorCode::ioError, "cannot start the recording writer: " + std::string(failure.what())};
  }
  return writer;
}

RecordingWriter::~RecordingWriter() { (void)close(); }

Result<void> RecordingWriter::openGroupFiles() {
  for (std::size_t i = 0; i < info_.groups.size(); ++i) {
    auto group = GroupWriter::open(dir_, static_cast<std::uint16_t>(i), info_.groups[i]);
    if (!group) return group.error();
    groups_.push_back(std::move(group).value());
  }
  return {};
}

bool RecordingWriter::push(std::uint16_t group, std::int64_t timestampNs, std::span<const std::uint8_t> record) {
  if (!accepting_.load(std::memory_order_acquire) || group >= recordSizes_.size() ||
      record.size() != recordSizes_[group] || !queue_.push(group, timestampNs, record)) {
    recordsDropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

WriterStats RecordingWriter::statistics() const {
  WriterStats stats;
  stats.recordsWritten = recordsWritten_.load(std::memory_order_relaxed);
  stats.bytesWritten = bytesWritten_.load(std::memory_order_relaxed);
  stats.recordsDropped = recordsDropped_.load(std::memory_order_relaxed);
  stats.bytesQueued = queue_.bytesQueued();
  return stats;
}

void RecordingWriter::writeEntry(const RecordQueue::Entry& entry) {
  GroupWriter& group = *groups_[entry.group];
  if (!group.write(entry.timestampNs, entry.record, pyramidFailureLogged_) &&
      !writeError_.exchange(true, std::memory_order_acq_rel))
    logger()->error("recording: write error in {}", platform::pathToUtf8(dir_));
  recordsWritten_.fetch_add(1, std::memory_order_relaxed);
  bytesWritten_.fetch_add(entry.record.size() + 8, std::memory_order_relaxed);
}

void RecordingWriter::flushFiles() {
  for (auto& group : groups_) group->flush();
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
}

Result<void> RecordingWriter::close() {
  if (!thread_.joinable()) return {};
  accepting_.store(false, std::memory_order_release);
  running_.store(false, std::memory_order_release);
  thread_.join();
  for (auto& group : groups_) group->close();
  groups_.clear();
  if (writeError_.load()) return Error{ErrorCode::ioError, "write error in " + platform::pathToUtf8(dir_)};
  return {};
}

} // namespace q7::storage
