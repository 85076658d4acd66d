#pragma once

#include <cstdint>
#include <string>

#include "storage/RecordingInfo.h"

namespace q7::storage {

// Seconds of a record time after a start time, without overflowing on
// times far apart.
double secondsAfter(std::int64_t timeNs, std::int64_t startNs);

// How a stretch without data reads wherever a recording is shown, with its
// times in seconds after the recording's start:
//   "no data 4.960 .. 7.982 s: link lost, reconnected"
//   "records dropped 12.200 .. 14.400 s: the disk did not keep up (1234 records)"
//   "no data 2.250 .. 6.000 s: group 1 \"10ms\" silent while the other lists went on"
//   "no data 3.100 .. 9.400 s: bus silent"
//   "no data 1.200 .. 2.700 s: frames lost in the CAN adapter's receive queue"
//   "time uncertain 4.000 .. 31.000 s: group 0 \"1ms\" wraps of its time stamps unknown"
// An outage of one ECU or bus of several names it ("...: ENGINE: link lost, ...").
std::string gapText(const DataGap& gap, const RecordingInfo& info);

// "link losses of ENGINE: lost packets 36, malformed datagrams 2", the
// counts that are not zero, without " of ECU" when the recording names none.
std::string linkLossesText(const LinkLosses& losses);

// "records dropped by the writer: N", for a recording that lost records.
std::string droppedRecordsText(const RecordingInfo& info);

} // namespace q7::storage
