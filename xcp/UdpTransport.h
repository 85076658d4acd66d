#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "xcp/Transport.h"
#include "xcp/UdpCounterFollower.h"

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
  std::uint64_t counterGaps = 0; // CTRs that did not follow the one before, however far off
  std::uint64_t duplicates = 0;  // copies of packets that came before (by CTR and bytes): dropped
  std::uint64_t lostPackets = 0; // the slave's packets that never came, by their CTR values skipped
  std::uint64_t kernelDrops = 0; // datagrams this computer's receive buffer had no room for
  std::uint64_t lostInKernelDrops = 0; // of lostPackets, those in the kernelDrops datagrams
  UdpCounterFollower::Certainty lostCertainty = UdpCounterFollower::Certainty::exact; // of lostPackets
};

// Appends one XCP-on-Ethernet frame: LEN and CTR (both little endian, LEN cut
// to 16 bits) and the packet.
void appendEthernetFrame(std::vector<std::uint8_t>& out, Bytes packet, std::uint16_t counter);

// XCP on UDP/IP over one connected socket. Each send is one datagram holding
// one frame; received datagrams may hold several frames, which the thread
// "xcp-udp-rx" delivers one by one. The CTR of the slave's packets tells the
// copies the network made, which are dropped, and the packets that never
// came (UdpCounterFollower); the kernel tells how many datagrams it dropped.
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
  void expectCounterRestart() override;

  UdpTransportStats statistics() const;

private:
  void receiveLoop();
  // arrivalNs: when the kernel received it (PacketTime::deviceNs), 0 when
  // unknown; kernelDrops: datagrams the kernel dropped since the one before.
  void handleDatagram(Bytes datagram, std::uint64_t arrivalNs, std::uint64_t kernelDrops);
  // Counts one malformed datagram; the first one is also told at debug level.
  void countMalformed(std::size_t size, std::size_t at, const char* what);
  // After follower_ followed `counter`: the statistics, and what is told once.
  void publishCounts(std::uint16_t counter);

  UdpTransportConfig config_;
  IPacketSink* sink_ = nullptr;
  platform::Socket socket_ = platform::kInvalidSocket;
  std::thread receiveThread_;
  std::atomic<bool> running_{false};

  std::mutex sendMutex_;
  std::uint16_t sendCounter_ = 0; // guarded by sendMutex_; runs on across stop and start

  // Receive thread only; reset by start().
  UdpCounterFollower follower_;
  std::atomic<bool> restartExpected_{false}; // for follower_, from the sending thread
  std::uint64_t cutPackets_ = 0;    // packets cut short whose CTR could be read
  std::uint32_t kernelDropped_ = 0; // the kernel's count at the last datagram
  bool malformedTold_ = false;
  bool lossTold_ = false;
  bool commandIgnoredTold_ = false;
  bool dtoIgnoredTold_ = false;

  std::atomic<std::uint64_t> datagrams_{0};
  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::uint64_t> malformed_{0};
  std::atomic<std::uint64_t> counterGaps_{0};
  std::atomic<std::uint64_t> duplicates_{0};
  std::atomic<std::uint64_t> lostPackets_{0};
  std::atomic<std::uint64_t> kernelDrops_{0};
  std::atomic<std::uint64_t> lostInKernelDrops_{0};
  std::atomic<UdpCounterFollower::Certainty> lostCertainty_{UdpCounterFollower::Certainty::exact};
};

} // namespace q7::xcp
