/*
 * Writes small recordings to disk for tests, from groups of float signals and records timed in
 * seconds. The header is built first, then each group's records are pushed, then the gaps are
 * added and the writer is closed. A group's position in the caller's list serves as its index
 * throughout, and times become nanoseconds counted from kFixtureStartNs.
 */
#include "workbench/displays/tests/ScopeFixtures.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "storage/RecordingWriter.h"

namespace q7::gui::test {

std::unique_ptr<storage::RecordingWriter> openFixtureWriter(const std::filesystem::path& dir,
                                                            const std::vector<FixtureGroup>& groups) {
  storage::RecordingInfo info;
  info.source = "fixture";
  info.startHostNs = kFixtureStartNs;
  for (const FixtureGroup& g : groups) {
    storage::GroupInfo group;
    // The size before the push is this group's index, so the first group is g0 and the second g1;
    // tests select signals by these names.
    group.name = "g" + std::to_string(info.groups.size());
    group.ecu = g.ecu;
    group.cycleNs = g.cycleNs;
    group.silenceNs = g.silenceNs;
    group.recordSize = static_cast<std::uint32_t>(4 * g.signals.size());
    for (std::size_t i = 0; i < g.signals.size(); ++i) {
      storage::SignalInfo signal;
      signal.name = g.signals[i].first;
      signal.type = a2l::DataType::FLOAT32_IEEE;
      // Floats lie back to back: two signals get offsets 0 and 4 in a record of 8 bytes, so each
      // record needs one value per signal, in the same order.
      signal.recordOffset = static_cast<std::uint32_t>(4 * i);
      signal.conversion.unit = g.signals[i].second;
      group.signals.push_back(signal);
    }
    info.groups.push_back(group);
  }
  auto writer = storage::RecordingWriter::create(dir, info, {});
  EXPECT_TRUE(writer) << writer.error().text();
  // EXPECT_TRUE only notes the failure and carries on, so the null return keeps callers from using
  // a missing writer.
  if (!writer) return nullptr;
  return std::move(writer.value());
}

void pushFixtureRecords(storage::RecordingWriter& writer, std::uint16_t group,
                        const std::vector<std::pair<double, std::vector<float>>>& records) {
  for (const auto& [seconds, values] : records) {
    std::vector<std::uint8_t> bytes(4 * values.size());
    std::memcpy(bytes.data(), values.data(), bytes.size());
    // Rounded, as a product just below a whole nanosecond would otherwise be cut to the one
    // before.
    const std::int64_t t = kFixtureStartNs + static_cast<std::int64_t>(std::llround(seconds * 1e9));
    EXPECT_TRUE(writer.push(group, t, bytes));
  }
}

std::filesystem::path writeFixtureRecording(const std::filesystem::path& dir, const std::vector<FixtureGroup>& groups,
                                            const std::vector<FixtureGap>& gaps) {
  std::unique_ptr<storage::RecordingWriter> writer = openFixtureWriter(dir, groups);
  if (!writer) return dir;
  for (std::size_t g = 0; g < groups.size(); ++g)
    pushFixtureRecords(*writer, static_cast<std::uint16_t>(g), groups[g].records);
  for (const FixtureGap& fixture : gaps) {
    storage::DataGap gap;
    gap.kind = fixture.kind;
    gap.startNs = kFixtureStartNs + std::llround(fixture.from * 1e9);
    gap.endNs = kFixtureStartNs + std::llround(fixture.to * 1e9);
    gap.groups = fixture.groups;
    writer->addGap(gap);
  }
  EXPECT_TRUE(writer->close());
  return dir;
}

std::vector<std::pair<double, std::vector<float>>> evenRecords(double from, double to, double cycle,
                                                                float (*value)(double)) {
  std::vector<std::pair<double, std::vector<float>>> records;
  // Both ends get a record: 2 to 4 s in steps of 0.5 gives count 4 and five records.
  const long count = std::lround((to - from) / cycle);
  for (long i = 0; i <= count; ++i) {
    // Computed from the index, so rounding errors don't add up over thousands of records.
    const double t = from + static_cast<double>(i) * cycle;
    records.push_back({t, {value(t)}});
  }
  return records;
}

} // namespace q7::gui::test
