// Packing speed: a recording of 16 groups and about 0.5 GB of records packed
// into one .q7rec file, with the goal it aims at. Run from a Release build;
// the recording goes to /dev/shm (tmpfs) unless a folder is given, so the
// figure is that of the packer, not of a disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "storage/RecordingPacker.h"
#include "storage/RecordingWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace storage = q7::storage;

// Only printed beside the result: a run below the goal still exits with 0.
constexpr double kGoalMegabytesPerSecond = 200;
constexpr std::uint32_t kGroups = 16;
constexpr std::uint32_t kRecordSize = 256;
constexpr std::uint64_t kRecordsPerGroup = 125'000; // 16 x 125000 x (256 + 8) bytes: about 0.5 GB
// Odd, so that index kRuns / 2 of the sorted times is the true median: 3 / 2 = 1, the middle of
// three.
constexpr int kRuns = 3;

// Built by appending: GCC 12 warns falsely on "literal" + std::to_string().
std::string numbered(std::string text, std::uint32_t n) {
  text += std::to_string(n);
  return text;
}

storage::RecordingInfo recordingInfo() {
  storage::RecordingInfo info;
  info.source = "pack benchmark";
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    storage::GroupInfo group;
    group.name = numbered("group", g);
    group.recordSize = kRecordSize;
    group.cycleNs = 1'000'000;
    for (std::uint32_t s = 0; s < 8; ++s) {
      storage::SignalInfo signal;
      signal.name = numbered(numbered("g", g) + "s", s);
      signal.type = q7::a2l::DataType::ULONG;
      // Eight 4-byte signals lie back to back at offsets 0 to 28, so they cover just the first 32
      // bytes of a record, the part writeRecording fills.
      signal.recordOffset = 4 * s;
      group.signals.push_back(signal);
    }
    info.groups.push_back(group);
  }
  return info;
}

bool writeRecording(const std::filesystem::path& dir) {
  storage::WriterOptions options;
  // 2^28 bytes, about half of the recording, so the producer can get ahead of the writer thread
  // and find the queue full.
  options.queueBytes = std::uint64_t{1} << 28;
  auto writer = storage::RecordingWriter::create(dir, recordingInfo(), options);
  if (!writer.ok()) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return false;
  }
  // One buffer serves every push, since push copies it; its bytes from 32 on stay zero throughout.
  std::vector<std::uint8_t> record(kRecordSize);
  for (std::uint64_t i = 0; i < kRecordsPerGroup; ++i)
    for (std::uint16_t g = 0; g < kGroups; ++g) {
      // The cast keeps the low eight bits: i = 100, b = 5, g = 3 gives 708, stored as 196. Group
      // and size match recordingInfo, so a refused push below means a full queue, and the same
      // record is offered again until it is taken.
      for (std::size_t b = 0; b < 32; ++b) record[b] = static_cast<std::uint8_t>(i * 7 + b + g);
      // Record i of a group lies at i milliseconds plus g nanoseconds, so times rise within each
      // group: i = 2, g = 3 gives 2000003.
      const auto t = static_cast<std::int64_t>(i * 1'000'000 + g);
      while (!writer.value()->push(g, t, record)) usleep(100);
    }
  // Must follow the last push and come before packing: it writes out what is still queued and
  // gives up the folder's lock.
  auto closed = writer.value()->close();
  if (!closed.ok()) {
    std::fprintf(stderr, "%s\n", closed.error().text().c_str());
    return false;
  }
  return true;
}

std::uint64_t folderBytes(const std::filesystem::path& dir) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [FOLDER]\n"
                "Writes a recording of 16 groups and about 0.5 GB into FOLDER (default /dev/shm), packs\n"
                "it into one .q7rec file and prints the packing speed against its goal; removes both.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argc > 1 ? argv[1] : "/dev/shm";
  const std::string name = numbered("q7-bench-pack-", static_cast<std::uint32_t>(getpid()));
  const std::filesystem::path dir = base / name;
  const std::filesystem::path target = base / (name + ".q7rec");
  if (!writeRecording(dir)) return 1;
  // Counts time indexes, pyramids and meta.json as well as the records, so the speed refers to all
  // the packer's input.
  const std::uint64_t bytes = folderBytes(dir);

  std::vector<double> seconds;
  for (int run = 0; run < kRuns; ++run) {
    // Outside the timed part, so each run starts without a target and deleting the previous one
    // costs it nothing.
    std::filesystem::remove(target);
    const auto start = Clock::now();
    auto packed = storage::packRecording(dir, target, {}, false);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!packed.ok()) {
      std::fprintf(stderr, "%s\n", packed.error().text().c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
  }
  std::filesystem::remove(target);
  std::filesystem::remove_all(dir);
  // Ascending, so the front is the fastest run; 528 MB in 2 s would print as 264 MB/s.
  std::sort(seconds.begin(), seconds.end());
  std::printf("packing a recording of %u groups, %.0f MB: best %.0f MB/s, median %.0f MB/s (goal: over %.0f MB/s)\n",
              kGroups, bytes / 1e6, bytes / 1e6 / seconds.front(), bytes / 1e6 / seconds[kRuns / 2],
              kGoalMegabytesPerSecond);
  return 0;
}
