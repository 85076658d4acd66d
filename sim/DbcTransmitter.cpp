/*
 * Turns a message database into periodic CAN traffic from one background thread. The thread wakes
 * each millisecond, asks its own DbcSchedule which messages are due, builds each frame from the
 * elapsed time and the message's counter, and hands it to the channel. buildFrame keeps no state,
 * so the same arguments give the same frame. Other threads share only the running flag and the two
 * counters with the loop, all atomic.
 */
#include "sim/DbcTransmitter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "platform/SteadyClock.h"
#include "sim/DbcSchedule.h"

namespace q7::sim {

namespace {

// Shifting a 64-bit value by 64 is undefined in C++, so full-width values pass unmasked. A value
// of -1 in a 4-bit signal becomes 15.
std::uint64_t lowBits(std::uint64_t raw, std::uint16_t length) {
  return length < 64 ? raw & ((std::uint64_t{1} << length) - 1) : raw;
}

} // namespace

DbcTransmitter::DbcTransmitter(dbc::Database database, hal::ICanChannel* channel, Options options)
    : database_(std::move(database)), channel_(channel), options_(options) {}

DbcTransmitter::~DbcTransmitter() { stop(); }

void DbcTransmitter::start() {
  if (running_.exchange(true)) return;
  // Assigning to a std::thread that is still joinable would end the program, so a former thread is
  // joined first.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this] { transmitLoop(); });
}

void DbcTransmitter::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void DbcTransmitter::transmitLoop() {
  const std::int64_t t0 = platform::steadyNs();
  DbcSchedule schedule(database_, options_.defaultCycleMs, t0);

  // A fixed 1 ms grid: after a long pass the next passes run without sleeping
  // until the grid has caught up.
  constexpr std::int64_t kPassNs = 1'000'000;
  std::int64_t wake = t0 + kPassNs;
  while (running_.load()) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    const std::int64_t now = platform::steadyNs();
    const double t = static_cast<double>(now - t0) / 1e9;
    for (const DbcSchedule::Due& due : schedule.takeDue(now)) {
      const hal::CanFrame frame = buildFrame(database_.messages[due.message], t, due.counter, options_.fd);
      // Without a channel each due frame counts as a send error, and the schedule moves on all the
      // same.
      if (channel_ != nullptr && channel_->send(frame))
        framesSent_.fetch_add(1);
      else
        sendErrors_.fetch_add(1);
    }
    wake += kPassNs;
  }
}

std::size_t DbcTransmitter::payloadLength(const dbc::Message& message) {
  std::size_t length = message.size;
  for (const auto& signal : message.signals) length = std::max(length, signal.bytesNeeded());
  return length;
}

hal::CanFrame DbcTransmitter::buildFrame(const dbc::Message& message, double t, std::uint64_t counter, bool fd) {
  hal::CanFrame frame;
  frame.id = message.id;
  if (message.extended) frame.flags |= hal::CanFlags::extended;

  // A size the frame can have is the frame's, as every receiver checks
  // it: a signal that reaches past it is cut (the DBC reader warns of it).
  std::size_t length = message.size;
  // On CAN FD a size of 10 is no valid length, so the payload length is taken and rounded up, to
  // 12 if no signal reaches further. A size of 4 stays 4.
  const bool sizeFits = length <= 8 || (fd && hal::isValidFdLength(length));
  if (!sizeFits) length = payloadLength(message);
  if (length > 8) {
    if (fd) {
      frame.flags |= hal::CanFlags::fd | hal::CanFlags::brs;
      length = std::min<std::size_t>(hal::roundUpFdLength(length), 64);
    } else {
      length = 8;
    }
  }

  // The pages in ascending order, one per frame.
  std::vector<std::uint32_t> pages;
  for (const auto& signal : message.signals)
    if (signal.muxKind == dbc::MuxKind::Multiplexed) pages.push_back(signal.muxValue);
  std::sort(pages.begin(), pages.end());
  // Signals of one page share a multiplexer value; left in, the duplicates would send that page
  // more often. With pages 0, 2 and 5, counter 4 picks index 1, page 2.
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const std::uint64_t page = pages.empty() ? 0 : pages[counter % pages.size()];

  const std::span<std::uint8_t> payload(frame.data.data(), length);
  const double wholeSeconds = std::floor(t);
  for (std::size_t i = 0; i < message.signals.size(); ++i) {
    const dbc::Signal& signal = message.signals[i];
    std::uint64_t raw;
    if (signal.muxKind == dbc::MuxKind::Multiplexed && signal.muxValue != page) {
      continue;
    } else if (signal.muxKind == dbc::MuxKind::Multiplexor) {
      raw = page;
    } else if (!signal.valueDescriptions.empty()) {
      // Each entry lasts one second.
      const auto entry = static_cast<std::size_t>(std::fmod(wholeSeconds, double(signal.valueDescriptions.size())));
      // With three entries, 4.6 s gives whole second 4 and entry 1. The mask keeps a negative
      // value within the signal's bits.
      raw = lowBits(static_cast<std::uint64_t>(signal.valueDescriptions[entry].value), signal.length);
    } else if (signal.length == 1) {
      // Toggles every half second, shifted by the signal's position.
      raw = static_cast<std::uint64_t>(std::fmod(std::floor(2 * t + double(i)), 2.0));
    } else {
      auto [lo, hi] = signal.physicalRange();
      const bool floating = signal.valueType == dbc::ValueType::Float || signal.valueType == dbc::ValueType::Double;
      // Both limits at zero count as none given, so the sine is kept within -100 to 100.
      if (floating && signal.minimum == 0 && signal.maximum == 0) {
        lo = std::max(lo, -100.0);
        hi = std::min(hi, 100.0);
      }
      const double phase = 2 * std::numbers::pi * t / 10 + double(i) + double(message.id % 11) * 0.7;
      // Maps the sine from -1..1 to lo..hi: with limits -40 and 60, a sine of 0 gives 10.
      const double value = (std::sin(phase) * 0.5 + 0.5) * (hi - lo) + lo;
      raw = signal.toRaw(value);
    }
    signal.insertRaw(raw, payload);
  }
  frame.length = static_cast<std::uint8_t>(length);
  return frame;
}

} // namespace q7::sim
