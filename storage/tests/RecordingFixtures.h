#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "storage/RecordingInfo.h"
#include "storage/RecordingWriter.h"
#include "tests/support/ChildProcess.h"

namespace q7::storage::test {

a2l::ConversionSpec linearConversion(double a, double b, const std::string& unit = "");

SignalInfo makeSignal(const std::string& name, a2l::DataType type, std::uint32_t offset,
                      a2l::ConversionSpec conversion = {});

GroupInfo makeGroup(const std::string& name, std::uint32_t recordSize, std::vector<SignalInfo> signals);

// One group "g" of one FLOAT32 signal "value" (little endian, identity).
RecordingInfo floatRecording();

// A push that waits for the writer instead of dropping the record: a test
// fills a queue as fast as its loop goes, faster than a writer thread held
// back by a busy machine or disk empties it. It waits until twice the entry
// fits beside what is queued (the end of the ring may be skipped), so the
// push that follows cannot fail for room; false when it fails all the
// same, or no room came within a minute.
bool pushWhenRoom(RecordingWriter& writer, const WriterOptions& options, std::uint16_t group,
                  std::int64_t timestampNs, std::span<const std::uint8_t> record);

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

// Removes the block sums of a recording folder, so that it reads as one a
// build before them wrote: its bytes are judged by their times alone.
void removeBlockSums(const std::filesystem::path& dir);

} // namespace q7::storage::test
