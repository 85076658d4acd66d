/*
 * Runs a serial port for XCP with callers on the writing side and one receive thread on the other.
 * send frames a packet and writes it under mutex_, while receiveLoop feeds what it reads to a
 * SerialFrameReceiver and passes packets and text to the sinks. Atomics signal between the two:
 * running_ keeps the thread going, and connectionLost_ says that it ended on a failed read. The
 * next send or reopen then joins that thread, closes the port and opens it again.
 */
#include "xcp/SerialTransport.h"

#include <chrono>
#include <vector>

#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"
#include "xcp/SerialFrame.h"

namespace q7::xcp {
namespace {

// Also how long stop may wait for a read under way, since the loop tests running_ only between
// reads.
constexpr std::int64_t kReadLimitMs = 50;
constexpr std::int64_t kWriteLimitMs = 1000;
constexpr std::size_t kReadBufferSize = 4096;
// A frame whose bytes stop coming for this long is taken for text.
constexpr std::uint64_t kFrameSilenceNs = 200'000'000;

} // namespace

SerialTransport::SerialTransport(SerialTransportConfig config) : config_(std::move(config)) {}

SerialTransport::~SerialTransport() { stop(); }

Result<void> SerialTransport::start() {
  std::lock_guard lock(mutex_);
  if (running_.load()) return {};
  return open();
}

Result<void> SerialTransport::open() {
  if (config_.port.empty()) return Error{ErrorCode::invalidArgument, "XCP on serial: no port configured"};
  if (auto opened = serialPort_.open(config_.port, config_.baudRate); !opened)
    return withContext("XCP on serial", opened.error());
  // Both flags are set before the thread starts: it tests running_ at once, and clearing
  // connectionLost_ later could wipe out the report of a read that failed right away.
  connectionLost_.store(false);
  running_.store(true);
  receiveThread_ = std::thread([this] { receiveLoop(); });
  notice("port " + config_.port + " opened (" + std::to_string(config_.baudRate) + " baud)");
  // The thread already reads during the pause, so text a booting board prints reaches the sink;
  // mutex_ stays held, so sends wait.
  if (config_.resetDelayMs > 0) {
    // sleep_until resumes after interruptions until the whole pause is over.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.resetDelayMs));
  }
  return {};
}

void SerialTransport::joinReceiver() {
  if (receiveThread_.joinable()) receiveThread_.join();
}

void SerialTransport::stop() {
  std::lock_guard lock(mutex_);
  // Still true after a failed read, so stop then joins and closes too. The join happens under
  // mutex_, so a sink must not call send or stop from its callbacks.
  if (!running_.exchange(false)) return;
  joinReceiver();
  serialPort_.close();
  notice("port " + config_.port + " closed");
}

Result<void> SerialTransport::send(Bytes packet) {
  if (packet.empty() || packet.size() > config_.maxPacketSize)
    return Error{ErrorCode::invalidArgument, "XCP packet too large for the transport"};
  std::vector<std::uint8_t> frame;
  // By serialFrameSize a packet of 255 bytes takes 255 + 5 + 257 / 254 = 261 bytes.
  appendSerialFrame(frame, packet);

  std::lock_guard lock(mutex_);
  if (!running_.load()) return Error{ErrorCode::notOpen, "XCP on serial: transport not started"};
  if (auto reopened = reopenLost(); !reopened) return reopened;
  if (auto written = serialPort_.write(frame, kWriteLimitMs); !written)
    return withContext("XCP on serial", written.error());
  bytesSent_.fetch_add(frame.size());
  return {};
}

Result<void> SerialTransport::reopen() {
  std::lock_guard lock(mutex_);
  if (!running_.load()) return Error{ErrorCode::notOpen, "XCP on serial: transport not started"};
  return reopenLost();
}

Result<void> SerialTransport::reopenLost() {
  if (!connectionLost_.load()) return {};
  // Must come before open: assigning a new thread to a receiveThread_ that is still joinable would
  // terminate the program.
  joinReceiver(); // it ends by itself after a lost connection
  serialPort_.close();
  running_.store(false);
  if (auto reopened = open(); !reopened) {
    // Still "lost": stop cleans up and the next send tries again.
    running_.store(true);
    connectionLost_.store(true);
    return reopened;
  }
  return {};
}

Result<void> SerialTransport::sendText(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (const char c : text)
    if (c != '\0') bytes.push_back(static_cast<std::uint8_t>(c));

  std::lock_guard lock(mutex_);
  if (!running_.load() || connectionLost_.load())
    return Error{ErrorCode::notOpen, "serial port " + config_.port + " not open"};
  if (auto written = serialPort_.write(bytes, kWriteLimitMs); !written) return written;
  bytesSent_.fetch_add(bytes.size());
  return {};
}

SerialTransportStats SerialTransport::statistics() const {
  return {bytesReceived_.load(), bytesSent_.load(), packetsReceived_.load(), textBytes_.load(),
          malformedFrames_.load(), badFrames_.load()};
}

void SerialTransport::notice(const std::string& line) {
  logger()->info("XCP on serial: {}", line);
  if (ITextSink* sink = textSink_.load()) sink->onNotice(line, static_cast<std::uint64_t>(platform::steadyNs()));
}

void SerialTransport::receiveLoop() {
  platform::setThreadName("xcp-serial-rx");
  std::vector<std::uint8_t> readBuffer(kReadBufferSize);
  // Local to the thread, so a frame cut off by a lost connection is dropped and the next thread
  // starts outside a frame.
  SerialFrameReceiver receiver;
  std::uint64_t lastByteNs = static_cast<std::uint64_t>(platform::steadyNs());
  // Bad frames of the threads before this one: a frame that fails its check
  // is a packet of the slave lost, and every packet carries the count.
  const std::uint64_t badBefore = badFrames_.load();

  while (running_.load()) {
    auto got = serialPort_.read(readBuffer, kReadLimitMs);
    if (!got) {
      // running_ stays true, which lets the next send pass its check and get to reopenLost.
      connectionLost_.store(true);
      notice("connection lost: " + got.error().message);
      return;
    }
    const std::uint64_t t = static_cast<std::uint64_t>(platform::steadyNs());
    const std::size_t n = got.value();
    if (n > 0) {
      lastByteNs = t;
      bytesReceived_.fetch_add(n);
      receiver.feed(Bytes(readBuffer.data(), n), [&](Bytes packet) {
        packetsReceived_.fetch_add(1);
        // The packet is a view that later frames overwrite, so a sink must copy what it keeps. The
        // loss count includes frames rejected earlier in the same read: badBefore 2 and one
        // rejection give 3.
        if (IPacketSink* sink = packetSink_.load())
          sink->onPacket(packet, PacketTime{t, 0, badBefore + receiver.malformed()});
      });
    } else if (receiver.inFrame() && t - lastByteNs >= kFrameSilenceNs) {
      receiver.abandonFrame();
    }
    malformedFrames_.store(receiver.malformed());
    badFrames_.store(badBefore + receiver.malformed());
    if (receiver.malformed() > 0 && !badFrameTold_) {
      badFrameTold_ = true;
      logger()->debug("XCP on serial: first bad frame: the bytes of a frame that failed its check (a byte flipped, "
                      "dropped or inserted on the line) went to the console as text");
    }
    // Handed over after the feed, so the text of a read follows all its packets, whatever their
    // order on the line.
    std::string& text = receiver.text();
    if (!text.empty()) {
      textBytes_.fetch_add(text.size());
      if (ITextSink* sink = textSink_.load()) sink->onText(text, t);
      text.clear();
    }
  }
}

} // namespace q7::xcp
