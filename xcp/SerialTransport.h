#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/SerialPort.h"
#include "xcp/Transport.h"

namespace q7::xcp {

struct SerialTransportConfig {
  std::string port;                  // as hal::SerialPort::open takes it
  std::uint32_t baudRate = 115200;
  std::int64_t resetDelayMs = 0;     // pause after opening (boards that reset on DTR); 0 or less: none
  std::uint64_t maxPacketSize = 255; // largest packet send() accepts
};

struct SerialTransportStats {
  std::uint64_t bytesReceived = 0;   // frames, delimiters and text
  std::uint64_t bytesSent = 0;       // whole frames and console text
  std::uint64_t packetsReceived = 0; // frames that passed their check
  std::uint64_t textBytes = 0;       // handed over as text, rejected frames included
  std::uint64_t malformedFrames = 0; // since the receive thread last started
  std::uint64_t badFrames = 0;       // the same, counted from construction
};

// XCP on a serial line: one COBS frame with CRC-16 per packet, and the ECU's
// console text between frames (to the text sink; sendText writes to it).
//
// A failed read (the adapter was pulled, the device hung up) ends the receive
// thread "xcp-serial-rx" and is reported as a notice; the next send reopens
// the port. Lock order: the master's transaction mutex before mutex_. The
// receive thread takes no lock and calls its sinks without one.
class SerialTransport : public ITransport {
public:
  explicit SerialTransport(SerialTransportConfig config);
  ~SerialTransport() override;
  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  void setSink(IPacketSink* sink) override { packetSink_.exchange(sink); }
  void setTextSink(ITextSink* sink) { textSink_.exchange(sink); }
  Result<void> start() override;
  void stop() override;
  Result<void> send(Bytes packet) override;
  std::uint64_t maxPacketSize() const override { return config_.maxPacketSize; }

  // Console text to the ECU, unframed; zero bytes are left out since they
  // would open a frame. Never reopens a lost port.
  Result<void> sendText(std::string_view text);
  // Opens a port that a failed read lost again, as the next send would;
  // succeeds at once when the port is open. Fails "not started" before start
  // and after stop.
  Result<void> reopen();

  SerialTransportStats statistics() const;
  // Whether the port is open and read: false before start, after stop, and
  // after a failed open or read.
  bool isOpen() const { return running_.load() && !connectionLost_.load(); }

private:
  Result<void> open();   // mutex_ held
  Result<void> reopenLost(); // mutex_ held
  void joinReceiver();   // mutex_ held
  void notice(const std::string& line);
  void receiveLoop();

  const SerialTransportConfig config_;
  std::atomic<IPacketSink*> packetSink_{nullptr};
  std::atomic<ITextSink*> textSink_{nullptr};
  hal::SerialPort serialPort_;
  std::thread receiveThread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> connectionLost_{false};
  std::mutex mutex_; // start, stop, send, sendText and reopening

  std::atomic<std::uint64_t> bytesReceived_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> packetsReceived_{0};
  std::atomic<std::uint64_t> textBytes_{0};
  std::atomic<std::uint64_t> malformedFrames_{0}; // written by the receive thread only
  std::atomic<std::uint64_t> badFrames_{0};       // written by the receive thread only
  bool badFrameTold_ = false;                     // receive thread only
};

} // namespace q7::xcp
