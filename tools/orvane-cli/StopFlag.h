#pragma once

#include <atomic>
#include <chrono>

namespace q7::tools {

// Set by the client's SIGINT and SIGTERM handlers, never reset; the loops of
// measure and console poll it, at this period.
extern std::atomic<bool> stopRequested;
inline constexpr auto kStopPollPeriod = std::chrono::milliseconds(50);

// Installs the handler that sets stopRequested for SIGINT (console)...
void installInterruptHandler();
// ...and for SIGINT and SIGTERM (measure). Both without SA_RESTART.
void installStopHandlers();

// For a thread whose writes must not be cut short by the stop signals (an
// interrupted write would count as a failed one): they go to other threads.
void blockStopSignalsInThisThread();

} // namespace q7::tools
