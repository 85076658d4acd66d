#include "storage/tests/RecordingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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
  return error ? 0 : size;
}

void writeFloats(const std::filesystem::path& dir, int records, RecordingInfo info) {
  WriterOptions options;
  // Room for every record at once: pushed as fast as the loop goes, they
  // must not outrun a writer thread that a busy machine holds back.
  options.queueBytes =
      std::max<std::uint64_t>(std::uint64_t{1} << 20, std::uint64_t{64} * static_cast<std::uint64_t>(records));
  options.flushIntervalMs = 5;
  auto writer = RecordingWriter::create(dir, info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (int i = 0; i < records; ++i) ASSERT_TRUE(writer.value()->push(0, 10 * i, bytesOf(float(i))));
  ASSERT_TRUE(writer.value()->close().ok());
}

} // namespace q7::storage::test
