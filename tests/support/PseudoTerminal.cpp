/*
 * Opens a pseudo-terminal pair and moves bytes through its master end, which is non-blocking:
 * write and read wait in poll instead. The slave is only named here, for the code under test to
 * open. Both transfers need the master still open, so they belong before closeMaster.
 */
#include "tests/support/PseudoTerminal.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace q7::test {

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("posix_openpt failed");
  char name[128] = {};
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
  slavePath_ = name;
  // On Linux, termios calls on the master act on the slave's settings, so the port is raw before
  // anyone opens it.
  termios settings{};
  ::tcgetattr(master_, &settings);
  ::cfmakeraw(&settings);
  ::tcsetattr(master_, TCSANOW, &settings);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() { closeMaster(); }

void PseudoTerminal::write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full buffer (EAGAIN) or a signal is no error: poll waits up to 100 ms for room and the
    // loop tries again.
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("pty write failed");
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
}

void PseudoTerminal::write(const std::string& text) { write(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::vector<std::uint8_t> PseudoTerminal::read(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give poll 0 and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buffer[4096];
    // Takes no more than is still wanted, so later bytes stay for the next call.
    ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n > 0) out.insert(out.end(), buffer, buffer + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break; // slave closed
  }
  return out;
}

std::vector<std::uint8_t> PseudoTerminal::readFor(std::chrono::milliseconds timeout) {
  // This count is out of reach, so the time or a read error ends the read.
  return read(static_cast<std::size_t>(-1), timeout);
}

void PseudoTerminal::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // Makes a second call, such as the destructor's, do nothing.
  master_ = -1;
}

} // namespace q7::test
