/*
 * Wraps an eventfd whose counter poll() reports as readable while it is above 0. signal() adds 1
 * and clear() reads it back to 0, so several signals before a clear count as one.
 */
#include "platform/WakeupEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace q7::platform {

WakeupEvent::WakeupEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupEvent::~WakeupEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeupEvent::signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
}

void WakeupEvent::clear() {
  std::uint64_t value = 0;
  // Without a pending signal this returns at once, because the descriptor is non-blocking.
  [[maybe_unused]] auto read = ::read(fd_, &value, sizeof value);
}

} // namespace q7::platform
