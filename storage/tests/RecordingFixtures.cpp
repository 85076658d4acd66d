/*
 * Builds small recording descriptions for storage tests, writes recordings through a real
 * RecordingWriter, and inspects or alters the resulting directory. The make helpers nest: a
 * conversion goes into a signal, signals into a group, and groups into a RecordingInfo that
 * writeFloats hands to the writer. Afterwards checkRecording can run a Python script over the same
 * directory.
 */
#include "storage/tests/RecordingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "storage/RecordingWriter.h"
#include "tests/support/TestEnv.h"

namespace q7::storage::test {

a2l::ConversionSpec linearConversion(double a, double b, const std::string& unit) {
  a2l::ConversionSpec spec;
  spec.type = a2l::ConversionType::LINEAR;
  spec.linear = {a, b};
  spec.unit = unit;
  return spec;
}

SignalInfo makeSignal(const std::string& name, a2l::DataType type, std::uint32_t offset,
                      a2l::ConversionSpec conversion) {
  SignalInfo signal;
  signal.name = name;
  signal.type = type;
  signal.recordOffset = offset;
  signal.conversion = std::move(conversion);
  return signal;
}

GroupInfo makeGroup(const std::string& name, std::uint32_t recordSize, std::vector<SignalInfo> signals) {
  GroupInfo group;
  group.name = name;
  group.recordSize = recordSize;
  group.signals = std::move(signals);
  return group;
}

RecordingInfo floatRecording() {
  RecordingInfo info;
  info.source = "test";
  // One 4-byte float at offset 0 fills the 4-byte record exactly, matching what writeFloats
  // pushes.
  info.groups.push_back(makeGroup("g", 4, {makeSignal("value", a2l::DataType::FLOAT32_IEEE, 0)}));
  return info;
}

q7::test::RunResult checkRecording(const std::filesystem::path& dir, bool afterWriteError) {
  std::vector<std::string> args{(q7::test::sourceDir() / "tests/support/check_recording.py").string(), dir.string()};
  if (afterWriteError) args.push_back("--after-write-error");
  return q7::test::runProgram("/usr/bin/python3", args);
}

std::uint64_t fileSizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file and an empty one both give 0, so callers cannot tell them apart.
  return error ? 0 : size;
}

bool pushWhenRoom(RecordingWriter& writer, const WriterOptions& options, std::uint16_t group,
                  std::int64_t timestampNs, std::span<const std::uint8_t> record) {
  const std::uint64_t capacity = RecordQueue::capacityFor(options.queueBytes);
  const std::uint64_t entry = record.size() + 24; // with its header, rounded up
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Waits for room for two entries although one is pushed: a 4-byte record counts as 28 bytes, so
  // 56 must be free. If the capacity is below that, even an empty queue waits out the minute and
  // returns false.
  while (writer.statistics().bytesQueued + 2 * entry > capacity) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return writer.push(group, timestampNs, record);
}

void writeFloats(const std::filesystem::path& dir, int records, RecordingInfo info) {
  WriterOptions options;
  // Allows 64 bytes per record with a floor of 1 MiB, so the size grows only beyond 16384 records.
  options.queueBytes =
      std::max<std::uint64_t>(std::uint64_t{1} << 20, std::uint64_t{64} * static_cast<std::uint64_t>(records));
  options.flushIntervalMs = 5;
  auto writer = RecordingWriter::create(dir, info, options);
  // A failed ASSERT returns from this helper only; the calling test continues unless it checks for
  // fatal failures.
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (int i = 0; i < records; ++i)
    ASSERT_TRUE(pushWhenRoom(*writer.value(), options, 0, 10 * i, bytesOf(float(i))));
  ASSERT_TRUE(writer.value()->close().ok());
}

void removeBlockSums(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".sum" || entry.path().extension() == ".tsum") std::filesystem::remove(entry.path());
}

} // namespace q7::storage::test
