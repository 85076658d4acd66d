// Throughput of the recording writer's thread and latency of push, with the
// goals they aim at. Run from a Release build; the recordings go to /dev/shm
// (tmpfs) unless a folder is given.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "storage/RecordingWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using q7::storage::GroupInfo;
using q7::storage::RecordingInfo;
using q7::storage::RecordingWriter;
using q7::storage::SignalInfo;
using q7::storage::WriterOptions;

// Reads a steady clock, so setting the system time during a run can't bend the result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each signal takes 4 bytes at offset 4 * s, so recordSize must be at least 4 * signals. Four
// signals fill a 16-byte record exactly; in a 1024-byte record they cover the first 16 bytes and
// the rest belongs to no signal.
RecordingInfo recordingOf(std::uint32_t recordSize, std::uint32_t signals) {
  GroupInfo group;
  group.name = "bench";
  group.recordSize = recordSize;
  for (std::uint32_t s = 0; s < signals; ++s) {
    SignalInfo signal;
    signal.name = "s" + std::to_string(s);
    signal.type = q7::a2l::DataType::ULONG;
    signal.recordOffset = 4 * s;
    signal.conversion.type = q7::a2l::ConversionType::LINEAR;
    signal.conversion.linear = {0.01, -40.0};
    group.signals.push_back(signal);
  }
  RecordingInfo info;
  info.groups.push_back(group);
  return info;
}

// All zeros when the writer could not be created, since drain then returns an empty Run.
struct Run {
  double seconds = 0;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
};

// Pushes as fast as one producer can, then closes: the writer thread drains
// more slowly than push fills, so the time is the draining time.
Run drain(const std::filesystem::path& dir, std::uint32_t recordSize, std::uint32_t signals, std::uint64_t count) {
  // main gives all its runs the same folder, so what is left there goes before the writer creates
  // its recording.
  std::filesystem::remove_all(dir);
  WriterOptions options;
  // 1 GiB, more than the data of either run: 10,000,000 * 16 bytes is 160 MB and 400,000 * 1024
  // bytes is 410 MB.
  options.queueBytes = std::uint64_t{1} << 30;
  options.flushIntervalMs = 200;
  auto writer = RecordingWriter::create(dir, recordingOf(recordSize, signals), options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return {};
  }
  // The loop writes to bytes 0 and 4, so recordSize must be at least 5.
  std::vector<std::uint8_t> record(recordSize);
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Byte 0 changes with every record and byte 4 with every eighth, so the records are not all
    // alike.
    record[0] = static_cast<std::uint8_t>(i);
    record[4] = static_cast<std::uint8_t>(i >> 3);
    // The result of push is not looked at and nothing is retried, so the loop never waits for
    // room; the counts come from the statistics below.
    writer.value()->push(0, static_cast<std::int64_t>(i * 1000), record);
  }
  (void)writer.value()->close();
  // The clock is read after close, which puts the draining inside the measured time. The
  // statistics are read after close too, when no more records are being pushed.
  Run run;
  run.seconds = secondsSince(start);
  run.written = writer.value()->statistics().recordsWritten;
  run.dropped = writer.value()->statistics().recordsDropped;
  std::filesystem::remove_all(dir);
  return run;
}

// Times every push on its own and sorts the samples, so the percentiles are plain lookups by
// index. One clock read is part of each sample.
void pushLatency(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  WriterOptions options;
  // 256 MiB against 3.2 MB of record data, so the samples show push with room in the queue.
  options.queueBytes = std::uint64_t{1} << 28;
  auto writer = RecordingWriter::create(dir, recordingOf(16, 4), options);
  if (!writer) return;
  std::vector<std::uint8_t> record(16);
  std::vector<double> nanos;
  constexpr int kPushes = 200000;
  // Keeps the growing and copying of the vector out of the loop, where it would disturb the pushes
  // timed next.
  nanos.reserve(kPushes);
  for (int i = 0; i < kPushes; ++i) {
    const auto start = Clock::now();
    writer.value()->push(0, i, record);
    nanos.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    if (i % 64 == 0) std::this_thread::yield(); // about the pace of a busy DAQ link
  }
  (void)writer.value()->close();
  std::sort(nanos.begin(), nanos.end());
  // With 200,000 samples the indices are 100,000, 198,000 and 199,980, so only 19 samples lie
  // above the 99.99% figure.
  std::printf("push latency, 16-byte records: median %.0f ns, 99%% %.0f ns, 99.99%% %.0f ns, max %.0f ns "
              "(goal: median under 1000 ns)\n",
              nanos[nanos.size() / 2], nanos[nanos.size() * 99 / 100], nanos[nanos.size() * 9999 / 10000],
              nanos.back());
  std::filesystem::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
  // argv[1] exists in both cases, so the usage branch can read it. A folder whose name starts with
  // a dash has to be given as ./-name.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [FOLDER]\n"
                "Writes recordings into FOLDER (default /dev/shm) and prints the writer thread's\n"
                "throughput and the latency of push against their goals.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argc > 1 ? argv[1] : "/dev/shm";
  // The process id keeps two runs at the same time out of each other's folder.
  const std::filesystem::path dir = base / ("q7-bench-writer-" + std::to_string(::getpid()));

  const Run small = drain(dir, 16, 4, 10000000);
  std::printf("drained 16-byte records with 4 linear signals: %.2f M records/s (%llu written, %llu dropped) "
              "(goal: over 1.0 M records/s)\n",
              small.written / small.seconds / 1e6, static_cast<unsigned long long>(small.written),
              static_cast<unsigned long long>(small.dropped));

  const Run large = drain(dir, 1024, 4, 400000);
  // Counts 1032 bytes per record, 8 more than its 1024 bytes of data; 400,000 records make 412.8
  // MB, with a MB of 1e6 bytes.
  std::printf("drained 1 KiB records: %.0f MB/s (%llu written, %llu dropped) (goal: over 200 MB/s)\n",
              large.written * 1032.0 / large.seconds / 1e6, static_cast<unsigned long long>(large.written),
              static_cast<unsigned long long>(large.dropped));

  pushLatency(dir);
  return 0;
}
