#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "platform/Socket.h"
#include "platform/WakeupEvent.h"
#include "sim/MasterGuard.h"
#include "sim/PacketServer.h"

namespace q7::sim {

struct UdpServerConfig {
  std::uint16_t port = 0; // 0: the system chooses
  bool localOnly = false; // only 127.0.0.1 (IPv4-mapped loopback)
};

// The slave's session as the server sees it: what it is doing, how to end
// it, and where to say what the server decided.
struct MasterSession {
  std::function<SessionView()> view;
  std::function<void()> end;
  std::function<void(const std::string&)> notice;
};

// The slave side of XCP on UDP/IP. One dual-stack socket; every datagram may
// hold several frames (LEN and CTR, little endian, then the packet). Answers
// go to whoever sent the last datagram that held a valid frame, or, once
// serveOneMaster was called, to the one master MasterGuard lets it serve;
// the thread "sim-udp" receives.
class UdpSlaveServer : public IPacketServer {
public:
  explicit UdpSlaveServer(UdpServerConfig config);
  ~UdpSlaveServer() override;
  UdpSlaveServer(const UdpSlaveServer&) = delete;
  UdpSlaveServer& operator=(const UdpSlaveServer&) = delete;

  Result<void> start(PacketCallback onPacket) override;
  void stop() override;
  bool send(const std::uint8_t* data, std::size_t n) override;

  // Before start: one master at a time, as MasterGuard decides, with the
  // slave's session.
  void serveOneMaster(MasterSession session);

  // Fault injection: the next n packets' CTR values are used up as if those
  // packets were sent and lost on the way.
  void skipCounter(std::uint16_t n);

  // The local port after start; 0 before.
  std::uint16_t boundPort() const { return boundPort_.load(); }

  // True when the datagram begins with a whole frame of at least one byte.
  static bool startsWithFrame(const std::uint8_t* datagram, std::size_t length);
  // Hands each whole frame's packet to the callback, in order; stops at the
  // first frame that is empty or runs past the end. Returns the count.
  static std::size_t forEachPacket(const std::uint8_t* datagram, std::size_t length, const PacketCallback& onPacket);

private:
  void receiveLoop();
  void handleDatagram(const std::uint8_t* datagram, std::size_t length, const sockaddr_storage& from,
                      socklen_t fromLength);
  // The errors the kernel queued for datagrams sent: a closed port of the
  // master served ends its claim.
  void takeSocketErrors();
  // Probes a master's port; true when the guard now knows it closed.
  bool portClosed(const MasterAddress& master);

  UdpServerConfig config_;
  PacketCallback onPacket_;
  platform::Socket socket_ = platform::kInvalidSocket;
  std::atomic<std::uint16_t> boundPort_{0};
  std::thread receiveThread_;
  std::atomic<bool> running_{false};
  platform::WakeupEvent stopEvent_;
  // Set before start; the guard is the receive thread's.
  std::optional<MasterSession> oneMaster_;
  MasterGuard guard_;

  std::mutex sendMutex_; // guards lastSender_, lastSenderLength_, counter_ and the send buffer
  sockaddr_storage lastSender_{};
  socklen_t lastSenderLength_ = 0; // 0: no master has spoken yet
  std::uint16_t counter_ = 0;      // CTR of the next packet; runs on across masters
  std::vector<std::uint8_t> datagram_;
};

} // namespace q7::sim
