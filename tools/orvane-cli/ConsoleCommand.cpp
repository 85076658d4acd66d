#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/SteadyClock.h"
#include "platform/WakeupEvent.h"
#include "tools/orvane-cli/Commands.h"
#include "tools/orvane-cli/StopFlag.h"

namespace q7::tools {

using platform::steadyNs;

namespace {

// What the reader thread shares with cmdConsole, which wakes and joins it
// before it disconnects the session: the session outlives every send.
struct ReaderState {
  session::Session* session = nullptr;
  std::atomic<bool> endOfInput{false};
  platform::WakeupEvent wake;
};

void sendLine(ReaderState& state, const std::string& line) {
  const auto sent = state.session->sendText(line);
  if (!sent) std::fprintf(stderr, "send: %s\n", sent.error().text().c_str());
}

// Lines of standard input, read with poll so that the wait ends on the wake
// event or on a stop signal that this thread takes; a last line without a
// line end is sent at the end of input.
void readLines(ReaderState& state) {
  std::string pending;
  char buffer[4096];
  while (!stopRequested.load()) {
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {state.wake.fd(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      if (!pending.empty()) sendLine(state, pending);
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      sendLine(state, pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  state.endOfInput.store(true);
}

const char* kindPrefix(session::ConsoleLineKind kind) {
  switch (kind) {
  case session::ConsoleLineKind::sent:
    return "> ";
  case session::ConsoleLineKind::notice:
    return "-- ";
  case session::ConsoleLineKind::received:
    break;
  }
  return "";
}

// Prints the lines after *lastPrinted; an open last line waits for its end
// unless withOpenLine is set. Lines that left the log before they were
// printed (the output was slower than the ECU) are counted in *leftOut.
void printNewLines(const session::ConsoleLog& log, std::uint64_t* lastPrinted, bool withOpenLine,
                   std::uint64_t* leftOut) {
  bool lastOpen = false;
  const auto lines = log.linesFrom(*lastPrinted + 1, &lastOpen);
  if (!lines.empty() && lines.front().number > *lastPrinted + 1) *leftOut += lines.front().number - *lastPrinted - 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 == lines.size() && lastOpen && !withOpenLine) break;
    const session::ConsoleLine& line = lines[i];
    std::printf("%s  %s%s\n", session::ConsoleLog::formatTime(line.time).c_str(), kindPrefix(line.kind),
                line.text.c_str());
    *lastPrinted = line.number;
  }
  std::fflush(stdout);
}

// The reconnect policy for the serial port itself, as a measurement has it
// for its ECU: the text is all an ECU without XCP shows, and a port that was
// unplugged and plugged in again shows it again once reopened.
class PortKeeper {
public:
  explicit PortKeeper(session::Session& session)
      : session_(session), settings_(session.config().reconnect),
        intervalNs_(std::max(settings_.intervalMs, session::Session::kMinSupervisorPeriodMs) * 1'000'000) {}

  // One pass of the console's loop; false when the port is lost for good.
  bool keep(std::int64_t nowNs) {
    xcp::SerialTransport& port = *session_.serialTransport();
    const char* name = session_.linkAddress().c_str();
    if (port.isOpen()) {
      // Reopened by a command of the XCP session, perhaps.
      if (lost_) std::fprintf(stderr, "console: serial port %s open again\n", name);
      lost_ = false;
      return true;
    }
    if (!lost_) {
      lost_ = true;
      attempts_ = 0;
      nextAttemptNs_ = nowNs + intervalNs_;
      if (settings_.policy == session::ReconnectPolicy::abort) {
        std::fprintf(stderr, "console: serial port %s lost\n", name);
        return false;
      }
      std::fprintf(stderr, "console: serial port %s lost, reopening it every %lld ms\n", name,
                   static_cast<long long>(intervalNs_ / 1'000'000));
    }
    if (nowNs < nextAttemptNs_) return true;
    if (settings_.policy != session::ReconnectPolicy::retryForever && attempts_ >= settings_.attempts) {
      std::fprintf(stderr, "console: serial port %s not regained after %d attempt(s)\n", name, attempts_);
      return false;
    }
    ++attempts_;
    nextAttemptNs_ = nowNs + intervalNs_;
    if (port.reopen()) {
      std::fprintf(stderr, "console: serial port %s open again after %d attempt(s)\n", name, attempts_);
      lost_ = false;
    }
    return true;
  }
  bool lost() const { return lost_; }

private:
  session::Session& session_;
  const session::ReconnectSettings& settings_;
  const std::int64_t intervalNs_;
  bool lost_ = false;
  int attempts_ = 0;
  std::int64_t nextAttemptNs_ = 0;
};

} // namespace

int cmdConsole(session::Session& session, double seconds) {
  if (!session.isSerial()) {
    std::fprintf(stderr, "console: needs a serial line (--serial)\n");
    return 1;
  }
  const auto connected = session.connect();
  if (!connected) {
    // Without the port there is no text to show either.
    if (!session.serialTransport()->isOpen()) return printError("connect", connected.error());
    std::fprintf(stderr, "connect: %s (showing the text only)\n", connected.error().text().c_str());
  }
  const std::shared_ptr<session::ConsoleLog> log = session.consoleLog();

  installInterruptHandler();
  ReaderState state;
  state.session = &session;
  // Without its wake event the reader could only be left waiting for input.
  if (!state.wake.valid()) {
    session.disconnect();
    std::fprintf(stderr, "console: cannot create the event that ends the input reader\n");
    return 1;
  }
  std::thread reader([&state] { readLines(state); });

  const std::int64_t t0 = steadyNs();
  const double deadlineNs = static_cast<double>(t0) + seconds * 1e9;
  std::uint64_t lastPrinted = 0;
  std::uint64_t leftOut = 0;
  PortKeeper port(session);
  for (;;) {
    if (stopRequested.load()) break;
    if (seconds <= 0) {
      if (state.endOfInput.load()) break;
    } else if (static_cast<double>(steadyNs()) >= deadlineNs) {
      break;
    }
    std::this_thread::sleep_for(kStopPollPeriod);
    if (log) printNewLines(*log, &lastPrinted, false, &leftOut);
    if (!port.keep(steadyNs())) break;
  }
  const bool portLost = port.lost();

  // A send in progress ends within the serial line's write limit.
  state.wake.signal();
  reader.join();
  session.disconnect();
  if (log) printNewLines(*log, &lastPrinted, true, &leftOut);
  if (leftOut > 0)
    std::fprintf(stderr, "console: %llu line(s) not shown: the output did not keep up with the ECU\n",
                 static_cast<unsigned long long>(leftOut));
  // The text ends where the port was lost.
  return portLost ? 2 : 0;
}

} // namespace q7::tools
