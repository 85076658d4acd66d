/*
 * Fills a slave's empty event list from the A2L description, turning each cycle into nanoseconds.
 * A list that already has entries is left as it is.
 */
#include "session/A2lEvents.h"

#include <algorithm>

namespace q7::session {

void takeA2lEvents(xcp::DaqInfo& info, const a2l::IfDataXcp* ifData) {
  // A second call finds the list filled and changes nothing, so repeating it is harmless.
  if (!info.events.empty() || !ifData || ifData->events.empty()) return;
  for (const a2l::XcpEvent& described : ifData->events) {
    // One channel once: the first description of it counts.
    const auto known = std::find_if(info.events.begin(), info.events.end(),
                                    [&](const xcp::DaqEvent& e) { return e.channel == described.channel; });
    if (known != info.events.end()) continue;
    xcp::DaqEvent event;
    event.channel = described.channel;
    event.name = described.name;
    // TIME_UNIT is coded as the slave's own EVENT_CHANNEL_TIME_UNIT.
    event.cycleNs = described.timeCycle != 0 ? described.timeCycle * xcp::timestampUnitNs(described.timeUnit) : 0;
    event.maxDaqList = described.maxDaqList;
    event.priority = described.priority;
    info.events.push_back(std::move(event));
  }
  // Channels are unique by now, so the order is fully determined although std::sort is not stable.
  std::sort(info.events.begin(), info.events.end(),
            [](const xcp::DaqEvent& a, const xcp::DaqEvent& b) { return a.channel < b.channel; });
  info.eventsFromA2l = true;
}

} // namespace q7::session
