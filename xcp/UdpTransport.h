#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "xcp/Transport.h"

namespace q7::xcp {

struct UdpTransportConfig {
  std::string host;                 // name or numeric address of the ECU
  std::uint16_t port = 5555;
  std::uint64_t maxPacketSize = 255; // largest packet send() accepts
};

struct UdpTransportStats {
  std::uint64_t datagrams = 0;
  std::uint64_t packets = 0;
  std::uint64_t malformed = 0;   // datagrams, cut short or with bytes after their last frame
  std::uint64_t counterGaps = 0; // CTRs that did not follow the one before, however far off (repeats aside)
  std::uint64_t duplicates = 0;  // packets with the CTR of the one before, dropped
  std::uint64_t lostPackets = 0; // CTR values skipped: the slave's packets that never came
};

// How a received CTR follows the one before it.
enum class CounterStep : std::uint8_t {
  next,     // by one, as it should
  repeated, // equal to the one before
  skipped,  // ahead by more than one: the counts in between never came
  back,     // behind (a stale packet, a slave that started its counter anew)
};
struct CounterFollow {
  CounterStep step = CounterStep::next;
  std::uint16_t skipped = 0; // counts never received, with CounterStep::skipped
};
// Ahead by less than half the counter's range is taken for packets lost on
// the way, further ahead for a counter that went back.
CounterFollow followCounter(std::uint16_t previous, std::uint16_t current);

// Appends one XCP-on-Ethernet frame: LEN and CTR (both little endian, LEN cut
// to 16 bits) and the packet.
void appendEthernetFrame(std::vector<std::uint8_t>& out, Bytes packet, std::uint16_t counter);

// XCP on UDP/IP over one connected socket. Each send is one datagram holding
// one frame; received datagrams may hold several frames, which the thread
// "xcp-udp-rx" delivers one by one. A packet with the CTR of the packet
// before is a copy the network made: it is dropped and counted.
class UdpTransport : public ITransport {
public:
  explicit UdpTransport(UdpTransportConfig config);
  ~UdpTransport() override;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  void setSink(IPacketSink* sink) override { sink_ = sink; }
  Result<void> start() override;
  void stop() override;
  Result<void> send(Bytes packet) override;
  std::uint64_t maxPacketSize() const override { return config_.maxPacketSize; }

  UdpTransportStats statistics() const;

private:
  void receiveLoop();
  // arrivalNs: when the kernel received it (PacketTime::deviceNs), 0 when unknown.
  void handleDatagram(Bytes datagram, std::uint64_t arrivalNs);
  // Counts one malformed datagram; the first one is also told at debug level.
  void countMalformed(std::size_t size, std::size_t at, const char* what);
  // `skipped` CTR values between `previous` and `counter` never came.
  void countLost(std::uint16_t previous, std::uint16_t counter, std::uint16_t skipped);
  // The losses a packet received now carries (PacketTime::linkLosses).
  std::uint64_t linkLosses() const;

  UdpTransportConfig config_;
  IPacketSink* sink_ = nullptr;
  platform::Socket socket_ = platform::kInvalidSocket;
  std::thread receiveThread_;
  std::atomic<bool> running_{false};

  std::mutex sendMutex_;
  std::uint16_t sendCounter_ = 0; // guarded by sendMutex_; runs on across stop and start

  // Receive thread only; reset by start().
  std::uint16_t lastCounter_ = 0;
  bool counterSeen_ = false;

  std::atomic<std::uint64_t> datagrams_{0};
  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::uint64_t> malformed_{0};
  std::atomic<std::uint64_t> counterGaps_{0};
  std::atomic<std::uint64_t> duplicates_{0};
  std::atomic<std::uint64_t> lostPackets_{0};
  bool lossTold_ = false;      // receive thread only
  bool malformedTold_ = false; // receive thread only
};

} // namespace q7::xcp
