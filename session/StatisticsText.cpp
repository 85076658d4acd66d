#include "session/StatisticsText.h"

#include <algorithm>
#include <cstdio>

#include "session/DataLosses.h"

namespace q7::session {

namespace {

unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

void addCount(std::string& text, const char* name, std::uint64_t count,
              xcp::UdpCounterFollower::Certainty certainty = xcp::UdpCounterFollower::Certainty::exact) {
  if (count != 0) text += std::string(", ") + name + " " + certaintyWord(certainty) + std::to_string(count);
}

} // namespace

std::string countsText(const SessionStats& stats) {
  // The time without data of the outages goes with the reconnects, which
  // alone would not say how much is missing.
  char withoutData[48] = "";
  if (stats.timeWithoutDataNs > 0)
    std::snprintf(withoutData, sizeof withoutData, " (%.2f s without data)",
                  static_cast<double>(stats.timeWithoutDataNs) / 1e9);
  char fixed[368];
  std::snprintf(fixed, sizeof fixed,
                "%llu records, lost ODTs %llu, missed cycles %llu, overloads %llu, reconnects %llu%s, "
                "CAN dropped %llu, error frames %llu",
                ull(stats.daq.records), ull(stats.daq.lostOdts), ull(stats.daq.missedCycles), ull(stats.daq.overloads),
                ull(stats.reconnects), withoutData, ull(stats.can.rxOverruns), ull(stats.can.errorFrames));
  // Only when it happened: DTOs dropped for what they carried, a slave that
  // reset or a stale packet, then what the link lost on the way and the
  // responses to another master's commands.
  std::string text = fixed + xcp::droppedDtosText(stats.daq);
  addCount(text, "foreign DTOs", stats.daq.foreignDtos);
  addCount(text, "time stamps stepped back", stats.daq.timestampStepsBack);
  addCount(text, "lost packets", stats.link.lostPackets, stats.link.lostCertainty);
  addCount(text, "malformed datagrams", stats.link.malformedDatagrams);
  addCount(text, "bad frames", stats.link.badFrames);
  addCount(text, "empty CAN frames", stats.link.emptyFrames);
  addCount(text, "time stamps jumped ahead", stats.daq.timestampJumpsAhead);
  addCount(text, "time stamps of unknown wraps", stats.daq.wrapsUndecided);
  // Copies of the slave's packets that the network made, dropped.
  addCount(text, "duplicate packets", stats.link.duplicates);
  addCount(text, "foreign responses", stats.foreignResponses);
  addCount(text, "late responses", stats.lateResponses);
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
  sum.timestampJumpsAhead += more.timestampJumpsAhead;
  sum.lostOdtsOnLink += more.lostOdtsOnLink;
  sum.lostUncounted += more.lostUncounted;
  sum.wrapsUndecided += more.wrapsUndecided;
  sum.recordsLostInOverload += more.recordsLostInOverload;
  sum.missingAcrossOverruns += more.missingAcrossOverruns;
  sum.foreignDtos += more.foreignDtos;
}

void addEcuCounts(SessionStats& sum, const SessionStats& more) {
  addDaqStats(sum.daq, more.daq);
  sum.link.lostPackets += more.link.lostPackets;
  sum.link.malformedDatagrams += more.link.malformedDatagrams;
  sum.link.badFrames += more.link.badFrames;
  sum.link.emptyFrames += more.link.emptyFrames;
  sum.link.duplicates += more.link.duplicates;
  sum.link.receiveOverruns += more.link.receiveOverruns;
  sum.link.kernelDrops += more.link.kernelDrops;
  sum.link.lostInKernelDrops += more.link.lostInKernelDrops;
  // A sum is as sure as its least sure part (exact, about, at least).
  sum.link.lostCertainty = std::max(sum.link.lostCertainty, more.link.lostCertainty);
  sum.reconnects += more.reconnects;
  sum.connectionLosses += more.connectionLosses;
  sum.timeWithoutDataNs += more.timeWithoutDataNs;
  sum.foreignResponses += more.foreignResponses;
  sum.lateResponses += more.lateResponses;
  sum.listsWithoutRecord += more.listsWithoutRecord;
}

} // namespace q7::session
