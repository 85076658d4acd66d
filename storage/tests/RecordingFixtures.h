#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/RecordingInfo.h"
#include "tests/support/ChildProcess.h"

namespace q7::storage::test {

a2l::ConversionSpec linearConversion(double a, double b, const std::string& unit = "");

SignalInfo makeSignal(const std::string& name, a2l::DataType type, std::uint32_t offset,
                      a2l::ConversionSpec conversion = {});

GroupInfo makeGroup(const std::string& name, std::uint32_t recordSize, std::vector<SignalInfo> signals);

// One group "g" of one FLOAT32 signal "value" (little endian, identity).
RecordingInfo floatRecording();

// A finished recording of `records` FLOAT32 records stamped 10 * i; the
// test fails where it cannot be written.
void writeFloats(const std::filesystem::path& dir, int records, RecordingInfo info = floatRecording());

template <class T>
std::vector<std::uint8_t> bytesOf(const T& value) {
  std::vector<std::uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// The independent checker of a finished recording directory.
q7::test::RunResult checkRecording(const std::filesystem::path& dir, bool afterWriteError = false);

std::uint64_t fileSizeOf(const std::filesystem::path& path);

} // namespace q7::storage::test
