#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/CanDevice.h"
#include "platform/Result.h"

namespace q7::xcp {

// Reception time of a packet; same order and meaning as the first two fields
// of hal::CanFrame, so the CAN transport passes a frame's times unchanged.
struct PacketTime {
  std::uint64_t hostNs = 0;   // steady clock at reception
  std::uint64_t deviceNs = 0; // adapter clock; 0 when the transport has none
  // Losses the link noticed before this packet, counted from the transport's
  // construction: the slave's packets that never came (UDP counter values
  // skipped, datagrams cut short, serial frames that failed their check,
  // receive overruns of a CAN channel). Only its changes mean something: a
  // receiver compares it between packets to tell that something was lost in
  // between, as a slave clock that jumped ahead cannot tell.
  std::uint64_t linkLosses = 0;
};

using Bytes = std::span<const std::uint8_t>;

// Receives every packet a transport receives (the master). A packet starts
// with its PID and carries no transport header; on CAN it may end in fill bytes.
class IPacketSink {
public:
  virtual ~IPacketSink() = default;
  virtual void onPacket(Bytes packet, const PacketTime& time) = 0;
  virtual void onBusEvent(const hal::BusEvent& event) { (void)event; }
};

// Receives DTOs routed by the master (the DAQ decoder).
class IDtoSink {
public:
  virtual ~IDtoSink() = default;
  virtual void onDto(Bytes dto, const PacketTime& time) = 0;
};

// Receives text that a serial line carries outside XCP frames, and the serial
// transport's status lines.
class ITextSink {
public:
  virtual ~ITextSink() = default;
  virtual void onText(std::string_view text, std::uint64_t hostNs) = 0;
  virtual void onNotice(std::string_view line, std::uint64_t hostNs) {
    (void)line;
    (void)hostNs;
  }
};

// One link to one slave. send() puts exactly one packet on the wire.
class ITransport {
public:
  virtual ~ITransport() = default;
  virtual void setSink(IPacketSink* sink) = 0;
  virtual Result<void> start() = 0;
  virtual void stop() = 0;
  virtual Result<void> send(Bytes packet) = 0;
  virtual std::uint64_t maxPacketSize() const = 0;
};

} // namespace q7::xcp
