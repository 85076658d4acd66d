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
  // When the packet arrived by the link's own clock: the CAN adapter's time
  // stamp, the kernel's receive time of a UDP datagram (on the steady
  // clock); 0 when the transport has none. Unlike hostNs it holds while the
  // receiver is held up: differences between packets are the link's own.
  std::uint64_t deviceNs = 0;
  // The slave's packets the link lost before this one, counted from the
  // transport's construction (UDP counter values skipped, packets cut short,
  // serial frames that failed their check). Only its changes mean something:
  // a receiver compares it between packets to tell how many were lost in
  // between, as a slave clock that jumped ahead cannot tell.
  std::uint64_t linkLosses = 0;
  // Times before this packet that the link lost packets without knowing how
  // many (a receive overrun of a CAN channel): the DTOs' time stamps, where
  // they have them, tell the size of such a loss.
  std::uint64_t linkBreaks = 0;
  // linkLosses counts modulo this many packets (the 16-bit CTR of XCP on
  // UDP): a loss of whole multiples of it more may have gone unseen. 0: the
  // count is exact.
  std::uint64_t lossCountRange = 0;
  // Of linkLosses, the packets that came after all, late (held back on the
  // way): only grows. linkLosses - linkLate is what is lost by now.
  std::uint64_t linkLate = 0;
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
  // The slave may count its packets anew from the answer to the command
  // about to be sent (CONNECT: a slave that restarted does). For a transport
  // whose packets carry the slave's counter.
  virtual void expectCounterRestart() {}
};

} // namespace q7::xcp
