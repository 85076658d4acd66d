#include "workbench/shell/ExitSignals.h"

#include <signal.h>

#include <atomic>

namespace q7::gui {

namespace {

std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void onExitSignal(int) { signalled.store(true); }

void install(int signal) {
  struct sigaction action {};
  action.sa_handler = onExitSignal;
  sigemptyset(&action.sa_mask);
  // The handler is used once: a second signal takes the default action.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(signal, &action, nullptr);
}

} // namespace

void installExitSignals() {
  install(SIGINT);
  install(SIGTERM);
}

bool exitSignalled() { return signalled.load(); }

} // namespace q7::gui
