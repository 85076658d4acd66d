#pragma once
// The counts of a measurement in words, as orvane-cli's summary line and the
// workbench's status line and stop lines give them.
#include <string>

#include "session/MeasurementPlan.h"

namespace q7::session {

// "N records, lost ODTs N, missed cycles N, overloads N, reconnects N,
// CAN dropped N, error frames N", with " (S.SS s without data)" after the
// reconnects when outages cost time, followed by ", short DTOs N",
// ", unknown PIDs N", ", time stamps stepped back N", ", lost packets N",
// ", malformed datagrams N", ", bad frames N", ", time stamps jumped ahead N",
// ", time stamps of unknown wraps N", ", duplicate packets N" and
// ", foreign responses N" for those that are not zero.
std::string countsText(const SessionStats& stats);

// Adds the decoder counts of `more` to `sum`.
void addDaqStats(xcp::DaqDecoderStats& sum, const xcp::DaqDecoderStats& more);

// Adds the counts of `more` that belong to its ECU alone (DAQ, reconnects
// and losses) to `sum`; those of a CAN channel or a recording writer, which
// ECUs may share, are left to the caller.
void addEcuCounts(SessionStats& sum, const SessionStats& more);

} // namespace q7::session
