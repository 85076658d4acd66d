/*
 * Reads the envelopes of the scopes' signals on a worker thread and hands them back by display id.
 * A request posted into its display's slot is picked up by the loop in run, read slice by slice,
 * and published as an answer that take moves out. The mutex guards the slots but is released while
 * the recording is read, so posting and taking do not wait for the disk. The serial ties an answer
 * to its request: once a newer one is posted, results of the older are dropped.
 */
#include "workbench/displays/SeriesFetcher.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadName.h"
#include "storage/Recording.h"
#include "workbench/displays/ScopeMath.h"

namespace q7::gui {

namespace {

// Host times times a column count: beyond 64 bits.
__extension__ typedef __int128 Wide;

} // namespace

SeriesFetcher::~SeriesFetcher() { stop(); }

std::uint64_t SeriesFetcher::post(SeriesRequest request) {
  std::lock_guard lock(mutex_);
  // Serials start at 1, so 0 tells the caller that the request was dropped.
  if (stopping_) return 0;
  Slot& slot = slots_[request.display];
  slot.serial = nextSerial_++;
  slot.pending = std::move(request);
  // An answer not taken yet belongs to the older request; left here, take would hand out data of
  // the former range.
  slot.answer.reset();
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  return slot.serial;
}

std::optional<SeriesAnswer> SeriesFetcher::take(std::uint32_t display) {
  std::lock_guard lock(mutex_);
  auto found = slots_.find(display);
  if (found == slots_.end() || !found->second.answer) return std::nullopt;
  std::optional<SeriesAnswer> answer = std::move(found->second.answer);
  // Moving out of an optional leaves it engaged, so without the reset the next take would return
  // an emptied answer.
  found->second.answer.reset();
  return answer;
}

void SeriesFetcher::awaitComplete(std::uint32_t display) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    const auto found = slots_.find(display);
    // run clears pending before it starts to read, so both flags must be down before the request
    // counts as answered. A display without a slot returns at once.
    return stopping_ || found == slots_.end() || (!found->second.pending && !found->second.reading);
  });
}

bool SeriesFetcher::busy() const {
  std::lock_guard lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const auto& slot) { return slot.second.pending || slot.second.reading; });
}

bool SeriesFetcher::answersArrived() {
  std::lock_guard lock(mutex_);
  return std::exchange(arrived_, false);
}

void SeriesFetcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined after the lock is released, since the worker needs the mutex to wake and see stopping_.
  if (thread_.joinable()) thread_.join();
}

bool SeriesFetcher::current(std::uint32_t display, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  return !stopping_ && slots_[display].serial == serial;
}

void SeriesFetcher::run() {
  platform::setThreadName("q7-scope-reads");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ ||
             std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot.second.pending.has_value(); });
    });
    if (stopping_) return;
    // The scopes in turn, by id from the one read last on, so that one that
    // asks again and again leaves the others their turns.
    auto next = slots_.upper_bound(lastRead_);
    const auto waiting = [](const auto& slot) { return slot.second.pending.has_value(); };
    // With displays 1, 2 and 5 waiting and 2 read last, the search starts at 5; the round after
    // that finds nothing beyond 5 and wraps to 1. The wait above ended with a request pending and
    // the lock is still held, so the wrap finds one.
    next = std::find_if(next, slots_.end(), waiting);
    if (next == slots_.end()) next = std::find_if(slots_.begin(), slots_.end(), waiting);
    const std::uint32_t display = next->first;
    Slot& slot = next->second;
    const SeriesRequest request = std::move(*slot.pending);
    slot.pending.reset();
    slot.reading = true;
    const std::uint64_t serial = slot.serial;
    lastRead_ = display;
    lock.unlock();
    read(display, serial, request);
    lock.lock();
    // A request posted during the read has set pending again, so the next round picks it up.
    slots_[display].reading = false;
    changed_.notify_all();
  }
}

void SeriesFetcher::read(std::uint32_t display, std::uint64_t serial, const SeriesRequest& request) {
  storage::Recording& recording = *request.recording;
  const std::int64_t start = recording.info.startHostNs;
  struct Signal {
    std::string name;
    storage::SignalRef ref;
    std::vector<storage::EnvelopeBucket> buckets;
  };
  std::vector<Signal> signals;
  for (const std::string& name : request.names)
    if (const std::optional<storage::SignalRef> ref = recording.findSignal(name)) signals.push_back({name, *ref, {}});
  // Rebuilds each series from all buckets read so far, so an answer replaces the one before it
  // instead of adding to it. The conversion runs without the lock; the serial is checked under it,
  // together with the store.
  const auto publish = [&](bool complete) {
    SeriesAnswer answer;
    answer.serial = serial;
    answer.complete = complete;
    for (const Signal& signal : signals) {
      const storage::GroupInfo& group = recording.info.groups[signal.ref.group()];
      answer.series[signal.name] = seriesFromBuckets(signal.buckets, start, group.cycleNs, group.silenceNs,
                                                     groupGaps(recording.info, signal.ref.group()));
    }
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[display];
    if (slot.serial != serial) return;
    slot.answer = std::move(answer);
    arrived_ = true;
  };
  // Slice boundaries as the envelope places its columns': at equal shares
  // of the span, so the slices' columns are those of one envelope.
  const std::uint32_t columns = std::max<std::uint32_t>(request.columns, 1);
  const Wide span = Wide{request.toNs} - request.fromNs;
  const auto boundary = [&](std::uint32_t column) {
    return static_cast<std::int64_t>(request.fromNs + span * column / columns);
  };
  // 40 columns are read as slices of 16, 16 and 8. A slice ends at the boundary where the next
  // begins, so rounding leaves neither gap nor overlap: 100 ns over 48 columns split at 33 and 66.
  for (std::uint32_t first = 0; first < columns; first += kSliceColumns) {
    const std::uint32_t count = std::min(kSliceColumns, columns - first);
    const std::int64_t from = boundary(first);
    const std::int64_t to = boundary(first + count);
    for (Signal& signal : signals) {
      if (!current(display, serial)) return;
      // A span shorter than its columns gives empty slices: 5 ns over 100 columns puts the
      // boundary of column 16 at 0.
      if (to <= from) continue;
      Result<std::vector<storage::EnvelopeBucket>> buckets = recording.envelope(signal.ref, from, to, count);
      // A read that fails is tried again with the scope's next request.
      if (buckets) signal.buckets.insert(signal.buckets.end(), buckets.value().begin(), buckets.value().end());
    }
    if (first + count < columns) publish(false);
  }
  publish(true);
}

} // namespace q7::gui
