#pragma once

#include <atomic>

namespace q7::tools {

// Set by the client's SIGINT and SIGTERM handlers, never reset; the loops of
// measure and console poll it.
extern std::atomic<bool> stopRequested;

// Installs the handler that sets stopRequested for SIGINT (console)...
void installInterruptHandler();
// ...and for SIGINT and SIGTERM (measure).
void installStopHandlers();

} // namespace q7::tools
