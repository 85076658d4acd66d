// Envelope time over a large recording, open time of a recording with many
// groups, the first query of a large group (which checks its time index)
// and a view that follows a recording as it is written, with the goals they
// aim at. Run from a Release build; the
// recordings go to /dev/shm (tmpfs) unless a folder is given, and are removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "storage/Recording.h"
#include "storage/RecordingWriter.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace q7::storage;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

SignalInfo floatSignal(const std::string& name, std::uint32_t offset) {
  SignalInfo signal;
  signal.name = name;
  signal.type = q7::a2l::DataType::FLOAT32_IEEE;
  signal.recordOffset = offset;
  return signal;
}

RecordingInfo largeInfo() {
  RecordingInfo info;
  GroupInfo group;
  group.name = "large";
  group.recordSize = 4;
  group.signals = {floatSignal("value", 0)};
  info.groups = {group};
  return info;
}

void pushLarge(RecordingWriter& writer, std::uint64_t records) {
  for (std::uint64_t i = 0; i < records; ++i) {
    const float value = static_cast<float>((i * 7919) % 100003) * 0.01f;
    while (!writer.push(0, static_cast<std::int64_t>(i) * 1000, {reinterpret_cast<const std::uint8_t*>(&value), 4}))
      std::this_thread::yield();
  }
}

std::unique_ptr<RecordingWriter> createLarge(const std::filesystem::path& dir) {
  WriterOptions options;
  options.queueBytes = std::uint64_t{1} << 26;
  auto writer = RecordingWriter::create(dir, largeInfo(), options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return nullptr;
  }
  return std::move(writer).value();
}

bool writeLarge(const std::filesystem::path& dir, std::uint64_t records) {
  auto writer = createLarge(dir);
  if (!writer) return false;
  pushLarge(*writer, records);
  return writer->close().ok();
}

std::unique_ptr<Recording> openOrSay(const std::filesystem::path& dir) {
  auto recording = Recording::open(dir);
  if (!recording) {
    std::fprintf(stderr, "%s\n", recording.error().text().c_str());
    return nullptr;
  }
  return std::move(recording).value();
}

// The first query of a group reads its time index whole and the blocks of
// records it looks at; neither it nor a second opening may keep what it
// read in memory.
void benchFirstQuery(const std::filesystem::path& dir) {
  constexpr std::uint64_t kRecords = 40000000; // 480 MB of 12-byte records
  if (!writeLarge(dir, kRecords)) return;
  for (int opening = 1; opening <= 2; ++opening) {
    const long rssBefore = q7::bench::statusKb("VmRSS");
    const auto start = Clock::now();
    auto recording = openOrSay(dir);
    if (!recording) return;
    const std::uint64_t count = recording->recordCount(0);
    const double firstMs = msSince(start);
    const long rssAfter = q7::bench::statusKb("VmRSS");
    const auto range = recording->timeRange(0);
    const auto envelopeStart = Clock::now();
    auto buckets = recording->envelope(SignalRef(0, 0), range->first, range->second + 1, 2000);
    const double envelopeMs = msSince(envelopeStart);
    if (count != kRecords || !buckets) {
      std::fprintf(stderr, "first query: %llu records of %llu\n", static_cast<unsigned long long>(count),
                   static_cast<unsigned long long>(kRecords));
      return;
    }
    std::printf("opening %d of a 480 MB group: open and first query %.1f ms, resident memory %+ld kB, then an "
                "envelope into 2000 columns %.2f ms (goal: under 100 ms and 16 MB)\n",
                opening, firstMs, rssAfter - rssBefore, envelopeMs);
  }
}

// A view that follows a recording while it is written: the time range and
// an envelope of the newest part as often as it can. The cost of a refresh
// must follow what was appended since the one before, not the file's size.
void benchLiveView(const std::filesystem::path& dir) {
  constexpr std::uint64_t kRecords = 40000000;
  auto writer = createLarge(dir);
  if (!writer) return;
  std::thread producer([&] { pushLarge(*writer, kRecords); });
  auto recording = openOrSay(dir);
  if (!recording) {
    producer.join();
    (void)writer->close();
    return;
  }
  // The worst refresh in each tenth of the file.
  std::vector<double> worstMs(10, 0.0);
  std::uint64_t refreshes = 0;
  long peakRssKb = 0;
  for (std::uint64_t seen = 0; seen < kRecords;) {
    const auto start = Clock::now();
    seen = recording->recordCount(0);
    if (const auto range = recording->timeRange(0)) {
      const std::int64_t from = std::max(range->first, range->second - 10'000'000'000);
      (void)recording->envelope(SignalRef(0, 0), from, range->second + 1, 2000);
    }
    const double ms = msSince(start);
    const std::size_t tenth = std::min<std::size_t>(9, seen * 10 / kRecords);
    worstMs[tenth] = std::max(worstMs[tenth], ms);
    ++refreshes;
    peakRssKb = std::max(peakRssKb, q7::bench::statusKb("VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  producer.join();
  (void)writer->close();
  std::printf("live view of a group growing to 480 MB: %llu refreshes, worst refresh per tenth of the file:",
              static_cast<unsigned long long>(refreshes));
  for (const double ms : worstMs) std::printf(" %.1f", ms);
  std::printf(" ms, peak resident memory %ld MB (goal: flat)\n", peakRssKb / 1024);
}

void benchEnvelope(const std::filesystem::path& dir) {
  constexpr std::uint64_t kRecords = 100000000;
  const auto writeStart = Clock::now();
  if (!writeLarge(dir, kRecords)) return;
  std::printf("wrote %llu records in %.1f s\n", static_cast<unsigned long long>(kRecords), msSince(writeStart) / 1000);
  auto recording = openOrSay(dir);
  if (!recording) return;
  Recording& r = *recording;
  const auto range = r.timeRange(0);
  std::vector<double> times;
  for (int run = 0; run < 21; ++run) {
    const auto start = Clock::now();
    auto buckets = r.envelope(SignalRef(0, 0), range->first, range->second + 1, 2000);
    times.push_back(msSince(start));
    if (!buckets || buckets.value().size() != 2000) return;
  }
  const double cold = times.front();
  times.erase(times.begin());
  std::sort(times.begin(), times.end());
  std::printf("envelope of 1e8 records into 2000 columns: first %.2f ms, warm best %.2f ms, median %.2f ms "
              "(goal: under 10 ms warm)\n",
              cold, times.front(), times[times.size() / 2]);
}

void benchOpen(const std::filesystem::path& dir) {
  RecordingInfo info;
  for (int g = 0; g < 1000; ++g) {
    GroupInfo group;
    group.name = std::string("group ") + std::to_string(g);
    group.recordSize = 8;
    group.signals = {floatSignal(std::string("a") + std::to_string(g), 0), floatSignal(std::string("b") + std::to_string(g), 4)};
    info.groups.push_back(group);
  }
  {
    WriterOptions options;
    options.queueBytes = 1 << 20;
    auto writer = RecordingWriter::create(dir, info, options);
    if (!writer) {
      std::fprintf(stderr, "%s\n", writer.error().text().c_str());
      return;
    }
    const std::uint8_t record[8] = {};
    for (int i = 0; i < 20; ++i)
      for (int g = 0; g < 1000; ++g) writer.value()->push(static_cast<std::uint16_t>(g), i, record);
    (void)writer.value()->close();
  }
  std::vector<double> times;
  for (int run = 0; run < 11; ++run) {
    const auto start = Clock::now();
    auto recording = Recording::open(dir);
    times.push_back(msSince(start));
    if (!recording) return;
  }
  std::sort(times.begin(), times.end());
  std::printf("open of a 1000-group recording: best %.2f ms, median %.2f ms (goal: under 100 ms)\n", times.front(),
              times[times.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [FOLDER]\n"
                "Writes recordings into FOLDER (default /dev/shm) and prints the open time of one with many\n"
                "groups, the first query of a large group, a view that follows a growing recording and the\n"
                "envelope time over a large one against their goals; removes them.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argc > 1 ? argv[1] : "/dev/shm";
  const std::filesystem::path dir = base / ("q7-bench-reader-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  benchOpen(dir / "groups");
  benchFirstQuery(dir / "first");
  std::filesystem::remove_all(dir / "first");
  benchLiveView(dir / "live");
  std::filesystem::remove_all(dir / "live");
  benchEnvelope(dir / "large");
  std::filesystem::remove_all(dir);
  return 0;
}
