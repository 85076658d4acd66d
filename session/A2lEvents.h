#pragma once
// The event channels of an A2L file's IF_DATA XCP DAQ, for a slave that
// reports none of its own.
#include "a2l/Model.h"
#include "xcp/DaqInfo.h"

namespace q7::session {

// When the slave reported no event channels (MAX_EVENT_CHANNEL 0, or
// GET_DAQ_EVENT_INFO refused) and the A2L describes some, they become the
// slave's, in channel order, and eventsFromA2l is set. Events the slave
// reports keep precedence.
void takeA2lEvents(xcp::DaqInfo& info, const a2l::IfDataXcp* ifData);

} // namespace q7::session
