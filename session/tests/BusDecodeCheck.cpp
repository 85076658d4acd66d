/*
 * Checks a bus recording against an independent decoding of the same traffic. decodeWithQ7Dbc
 * turns candump text into a list of frames with named values, and groupMatchesDecode rebuilds the
 * records of one group from its signals and looks for them as an unbroken run among those frames.
 * Since the run may begin at any frame, the recording may start later and end earlier than the
 * candump.
 */
#include "session/tests/BusDecodeCheck.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::session::test {

// Each line is split at white space: the first item is dropped, the second is the message, and
// items with '=' are values. "1A0 Engine Speed=850.5" gives message Engine with Speed 850.5.
std::vector<DecodedFrame> decodeWithQ7Dbc(const std::filesystem::path& dbc, const std::filesystem::path& candump) {
  const q7::test::RunResult run =
      q7::test::runProgram(q7::test::binDir() / "q7-dbc", {dbc.string(), "--decode", candump.string()});
  // Does not end the function: after a failed run, whatever was printed is still parsed and the
  // test is marked as failed.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<DecodedFrame> frames;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream items(line);
    std::string id;
    DecodedFrame frame;
    if (!(items >> id >> frame.message)) continue;
    std::string item;
    while (items >> item) {
      const auto equals = item.find('=');
      if (equals == std::string::npos) continue;
      // std::stod throws when no number follows the '=', so such output ends the test instead of
      // passing as a zero.
      frame.values[item.substr(0, equals)] = std::stod(item.substr(equals + 1));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

namespace {

// The tolerance is relative: around 1000 it is 1e-6. Zero matches only zero, and NaN matches
// nothing.
bool sameValue(double a, double b) {
  return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

::testing::AssertionResult groupMatchesDecode(storage::Recording& recording, const std::string& ecu,
                                              const std::string& groupName,
                                              const std::vector<DecodedFrame>& decoded, std::size_t minRecords) {
  const auto& groups = recording.info.groups;
  std::optional<std::uint16_t> group;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (groups[g].name == groupName && groups[g].ecu == ecu) group = static_cast<std::uint16_t>(g);
  if (!group) return ::testing::AssertionFailure() << "no group " << groupName << " of " << ecu;
  const storage::GroupInfo& info = groups[*group];
  // "Status[m2]" gives "Status"; a name without a bracket stays whole.
  const std::string message = groupName.substr(0, groupName.find('['));

  // The recorded values, record by record.
  std::vector<std::map<std::string, double>> recorded(recording.recordCount(*group));
  for (std::size_t s = 0; s < info.signals.size(); ++s) {
    const storage::SignalRef ref(*group, static_cast<std::uint16_t>(s));
    auto samples = recording.samples(ref, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), recorded.size());
    if (!samples) return ::testing::AssertionFailure() << samples.error().message;
    // Only with one sample per record does index i mean the same record for every signal.
    if (samples.value().size() != recorded.size())
      return ::testing::AssertionFailure() << groupName << ": " << samples.value().size() << " samples of "
                                           << info.signals[s].displayName << " for " << recorded.size() << " records";
    for (std::size_t i = 0; i < recorded.size(); ++i) recorded[i][info.signals[s].displayName] = samples.value()[i].value;
  }
  if (recorded.size() < minRecords)
    return ::testing::AssertionFailure() << groupName << ": " << recorded.size() << " records, expected at least "
                                         << minRecords;

  // The decoded frames that carry every signal of the group.
  std::vector<const DecodedFrame*> carrying;
  for (const DecodedFrame& frame : decoded) {
    if (frame.message != message) continue;
    bool all = true;
    // Frames of a multiplexed message that lack one of the group's signals drop out here, so
    // "consecutive" below means consecutive among the frames kept.
    for (const auto& signal : info.signals) all = all && frame.values.count(signal.displayName) != 0;
    if (all) carrying.push_back(&frame);
  }
  // at() finds every name, because only frames with all signals of the group were kept.
  auto matchesAt = [&](std::size_t k, std::size_t i) {
    for (const auto& [name, value] : recorded[i])
      if (!sameValue(carrying[k + i]->values.at(name), value)) return false;
    return true;
  };
  // With 40 frames and 10 records, k runs from 0 to 30. Adding on the left avoids an unsigned wrap
  // when there are more records than frames; the loop then has no round.
  for (std::size_t k = 0; k + recorded.size() <= carrying.size(); ++k) {
    std::size_t i = 0;
    while (i < recorded.size() && matchesAt(k, i)) ++i;
    if (i == recorded.size()) return ::testing::AssertionSuccess();
  }
  std::ostringstream first;
  // There is a first record here: an empty group would already have matched at k = 0.
  for (const auto& [name, value] : recorded.front()) first << " " << name << "=" << value;
  return ::testing::AssertionFailure() << groupName << ": the " << recorded.size()
                                       << " records are no run of the " << carrying.size()
                                       << " decoded frames; first record:" << first.str();
}

} // namespace q7::session::test
