#include "session/StatisticsText.h"

#include <cstdio>

namespace q7::session {

namespace {

unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

} // namespace

std::string countsText(const SessionStats& stats) {
  char fixed[320];
  std::snprintf(fixed, sizeof fixed,
                "%llu records, lost ODTs %llu, missed cycles %llu, overloads %llu, reconnects %llu, "
                "CAN dropped %llu, error frames %llu",
                ull(stats.daq.records), ull(stats.daq.lostOdts), ull(stats.daq.missedCycles), ull(stats.daq.overloads),
                ull(stats.reconnects), ull(stats.can.rxOverruns), ull(stats.can.errorFrames));
  // Only when it happened: DTOs dropped for what they carried, a slave that
  // reset or a stale packet.
  std::string text = fixed + xcp::droppedDtosText(stats.daq);
  if (stats.daq.timestampStepsBack > 0)
    text += ", time stamps stepped back " + std::to_string(stats.daq.timestampStepsBack);
  return text;
}

void addDaqStats(xcp::DaqDecoderStats& sum, const xcp::DaqDecoderStats& more) {
  sum.dtos += more.dtos;
  sum.records += more.records;
  sum.lostOdts += more.lostOdts;
  sum.sequenceGaps += more.sequenceGaps;
  sum.missedCycles += more.missedCycles;
  sum.overloads += more.overloads;
  sum.badPids += more.badPids;
  sum.shortDtos += more.shortDtos;
  sum.timestampStepsBack += more.timestampStepsBack;
}

void addEcuCounts(SessionStats& sum, const SessionStats& more) {
  addDaqStats(sum.daq, more.daq);
  sum.reconnects += more.reconnects;
  sum.connectionLosses += more.connectionLosses;
}

} // namespace q7::session
