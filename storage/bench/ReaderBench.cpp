// Envelope time over a large recording and open time of a recording with many
// groups, with the goals they aim at. Run from a Release build; the
// recordings go to /dev/shm (tmpfs) unless a folder is given, and are removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "storage/Recording.h"
#include "storage/RecordingWriter.h"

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

bool writeLarge(const std::filesystem::path& dir, std::uint64_t records) {
  RecordingInfo info;
  GroupInfo group;
  group.name = "large";
  group.recordSize = 4;
  group.signals = {floatSignal("value", 0)};
  info.groups = {group};
  WriterOptions options;
  options.queueBytes = std::uint64_t{1} << 26;
  auto writer = RecordingWriter::create(dir, info, options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return false;
  }
  for (std::uint64_t i = 0; i < records; ++i) {
    const float value = static_cast<float>((i * 7919) % 100003) * 0.01f;
    while (!writer.value()->push(0, static_cast<std::int64_t>(i) * 1000, {reinterpret_cast<const std::uint8_t*>(&value), 4}))
      std::this_thread::yield();
  }
  return writer.value()->close().ok();
}

void benchEnvelope(const std::filesystem::path& dir) {
  constexpr std::uint64_t kRecords = 100000000;
  const auto writeStart = Clock::now();
  if (!writeLarge(dir, kRecords)) return;
  std::printf("wrote %llu records in %.1f s\n", static_cast<unsigned long long>(kRecords), msSince(writeStart) / 1000);
  auto recording = Recording::open(dir);
  if (!recording) {
    std::fprintf(stderr, "%s\n", recording.error().text().c_str());
    return;
  }
  Recording& r = *recording.value();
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
                "groups and the envelope time over a large one against their goals; removes them.\n", argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argc > 1 ? argv[1] : "/dev/shm";
  const std::filesystem::path dir = base / ("q7-bench-reader-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  benchOpen(dir / "groups");
  benchEnvelope(dir / "large");
  std::filesystem::remove_all(dir);
  return 0;
}
