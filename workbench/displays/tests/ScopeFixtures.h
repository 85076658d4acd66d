#pragma once
// Small recordings for the scope and cursor tests, written with the real
// recording writer.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/RecordingInfo.h"

namespace q7::storage {
class RecordingWriter;
}

namespace q7::gui::test {

// The steady-clock time at which every fixture recording starts.
constexpr std::int64_t kFixtureStartNs = 1'000'000'000;

struct FixtureGroup {
  std::string ecu;
  std::int64_t cycleNs = 0;
  std::vector<std::pair<std::string, std::string>> signals; // name, unit; FLOAT32 each
  // Seconds since the start, one value per signal.
  std::vector<std::pair<double, std::vector<float>>> records;
  std::int64_t silenceNs = 0; // a passive bus's silence limit
};

// A stretch without data of the groups, in seconds since the start.
struct FixtureGap {
  storage::DataGap::Kind kind = storage::DataGap::Kind::outage;
  double from = 0;
  double to = 0;
  std::vector<std::uint16_t> groups;
};

// Writes and closes the recording directory; the test fails on an error.
std::filesystem::path writeFixtureRecording(const std::filesystem::path& dir, const std::vector<FixtureGroup>& groups,
                                            const std::vector<FixtureGap>& gaps = {});
// The writer of such a recording, left open (null on an error, which fails
// the test), and the records of group g pushed into it.
std::unique_ptr<storage::RecordingWriter> openFixtureWriter(const std::filesystem::path& dir,
                                                            const std::vector<FixtureGroup>& groups);
void pushFixtureRecords(storage::RecordingWriter& writer, std::uint16_t group,
                        const std::vector<std::pair<double, std::vector<float>>>& records);

// Records every cycle from `from` to `to` seconds (both included) of
// one signal with the value the function gives.
std::vector<std::pair<double, std::vector<float>>> evenRecords(double from, double to, double cycle,
                                                                float (*value)(double));

} // namespace q7::gui::test
