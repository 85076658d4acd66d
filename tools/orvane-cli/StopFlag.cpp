#include "tools/orvane-cli/StopFlag.h"

#include <csignal>

namespace q7::tools {

std::atomic<bool> stopRequested{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// One handler per installing place, as each only stores the flag.
void onConsoleInterrupt(int) { stopRequested.store(true); }
void onMeasureInterrupt(int) { stopRequested.store(true); }
void onMeasureTerminate(int) { stopRequested.store(true); }

} // namespace

void installInterruptHandler() { std::signal(SIGINT, onConsoleInterrupt); }

void installStopHandlers() {
  std::signal(SIGINT, onMeasureInterrupt);
  std::signal(SIGTERM, onMeasureTerminate);
}

} // namespace q7::tools
