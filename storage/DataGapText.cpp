/*
 * Builds the English lines that describe gaps, link losses and dropped records from a recording's
 * data. gapText puts together a kind, a time range, an ECU where several exist, a group where one
 * is concerned, and a reason. Nothing here changes the recording or keeps state.
 */
#include "storage/DataGapText.h"

#include <cstdio>
#include <utility>

namespace q7::storage {

double secondsAfter(std::int64_t timeNs, std::int64_t startNs) {
  std::int64_t difference;
  // Times more than 63 bits apart are subtracted as doubles, whose rounding stays far below the
  // millisecond that gapText prints.
  if (__builtin_sub_overflow(timeNs, startNs, &difference))
    return (static_cast<double>(timeNs) - static_cast<double>(startNs)) * 1e-9;
  return static_cast<double>(difference) * 1e-9;
}

namespace {

// The ECU of the gap's groups when the recording holds more than one.
std::string ecuOf(const DataGap& gap, const RecordingInfo& info) {
  // The first group stands for the whole gap; without a valid one no ECU is named.
  if (gap.groups.empty() || gap.groups.front() >= info.groups.size()) return {};
  const std::string& ecu = info.groups[gap.groups.front()].ecu;
  // One group with another ECU is enough to make the name worth showing.
  for (const GroupInfo& group : info.groups)
    if (group.ecu != ecu) return ecu;
  return {};
}

} // namespace

std::string gapText(const DataGap& gap, const RecordingInfo& info) {
  char times[96];
  std::snprintf(times, sizeof times, "%.3f .. %.3f s: ", secondsAfter(gap.startNs, info.startHostNs),
                secondsAfter(gap.endNs, info.startHostNs));
  // Returns before the ECU is looked up, so a dropped stretch names neither ECU nor group.
  if (gap.kind == DataGap::Kind::dropped)
    return std::string("records dropped ") + times + "the disk did not keep up (" + std::to_string(gap.records) +
           (gap.records == 1 ? " record)" : " records)");
  const std::string ecu = ecuOf(gap, info);
  const bool unplaced = gap.kind == DataGap::Kind::unplaced;
  std::string text = std::string(unplaced ? "time uncertain " : "no data ") + times + (ecu.empty() ? "" : ecu + ": ");
  if (gap.kind == DataGap::Kind::silent || unplaced) {
    // The one group of the list that fell silent, or whose time is unsure.
    if (!gap.groups.empty() && gap.groups.front() < info.groups.size())
      text += "group " + std::to_string(gap.groups.front()) + " \"" + info.groups[gap.groups.front()].name + "\" ";
    // A recorded reason wins over the default wording of either kind.
    return text + (!gap.reason.empty() ? gap.reason : unplaced ? "wraps of its time stamps unknown" : "silent");
  }
  if (gap.kind == DataGap::Kind::bus) return text + (gap.reason.empty() ? "no frames" : gap.reason);
  return text + (gap.reason.empty() ? "link lost" : gap.reason);
}

std::string linkLossesText(const LinkLosses& losses) {
  std::string text = losses.ecu.empty() ? "link losses:" : "link losses of " + losses.ecu + ":";
  // Becomes a comma only after a count was printed, so skipped zeros leave no stray one: counts 0,
  // 2 and 1 read "link losses: malformed datagrams 2, bad frames 1".
  const char* separator = " ";
  for (const auto& [count, name] : {std::pair{losses.lostPackets, "lost packets"},
                                    std::pair{losses.malformedDatagrams, "malformed datagrams"},
                                    std::pair{losses.badFrames, "bad frames"}}) {
    if (count == 0) continue;
    text += separator + std::string(name) + " " + std::to_string(count);
    separator = ", ";
  }
  return text;
}

std::string droppedRecordsText(const RecordingInfo& info) {
  return "records dropped by the writer: " + std::to_string(info.recordsDropped);
}

} // namespace q7::storage
