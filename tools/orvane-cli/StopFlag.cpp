#include "tools/orvane-cli/StopFlag.h"

#include <signal.h>

namespace q7::tools {

std::atomic<bool> stopRequested{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// One handler per installing place, as each only stores the flag.
extern "C" void onConsoleInterrupt(int) { stopRequested.store(true); }
extern "C" void onMeasureInterrupt(int) { stopRequested.store(true); }
extern "C" void onMeasureTerminate(int) { stopRequested.store(true); }

// Without SA_RESTART a blocking call of the thread that takes the signal
// (the console's wait for input) returns early, so the thread sees the flag.
void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(signal, &action, nullptr);
}

} // namespace

void installInterruptHandler() { install(SIGINT, onConsoleInterrupt); }

void installStopHandlers() {
  install(SIGINT, onMeasureInterrupt);
  install(SIGTERM, onMeasureTerminate);
}

void blockStopSignalsInThisThread() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

} // namespace q7::tools
