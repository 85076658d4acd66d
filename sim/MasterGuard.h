#pragma once
// Which master a simulated ECU on UDP/IP serves. A UDP slave hears anyone
// who sends to its port; answering whoever spoke last would let a second
// master's status requests take the first one's responses, DTOs and packet
// counter away. So the master that spoke first is served until its session
// ends (it disconnected), it has fallen silent past the limit while no DAQ
// list runs for it, or its port has been found closed; until then another
// master is not served, as by a slave that ignores it, and is told of once.
// A master that went away without a word is found out when another asks:
// the served one's port is probed (an empty datagram, which a master
// ignores), and a closed port answers at once.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7::sim {

// A master's address as the socket gives it.
struct MasterAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // The same family, address and port.
  bool operator==(const MasterAddress& other) const;
  // "127.0.0.1:40000" (also for IPv4-mapped addresses), "[::1]:40000".
  std::string text() const;
};

MasterAddress masterAddress(const sockaddr_storage& storage, socklen_t length);

// What the slave's session is doing.
struct SessionView {
  bool open = false;       // a master connected and has not disconnected
  bool daqRunning = false; // a DAQ list of it runs
};

class MasterGuard {
public:
  // A master that answers its supervision at 1 s is heard several times
  // within it; one whose DAQ runs may stay silent as long as it measures.
  static constexpr std::int64_t kSilenceLimitNs = 5'000'000'000;
  // Probes of the served master's port, at most one per interval unless it
  // was heard since: another master retrying its CONNECT must not flood it.
  static constexpr std::int64_t kProbeIntervalNs = 100'000'000;

  explicit MasterGuard(std::int64_t silenceLimitNs = kSilenceLimitNs) : silenceLimitNs_(silenceLimitNs) {}

  struct Verdict {
    bool serve = false;      // the datagram goes to the slave, answers go to its sender
    bool endSession = false; // the master served so far was given up: end its session first
    std::string notice;      // what the simulator says about it; empty: nothing
    // Not served: probe this port (the served master's), then ask again.
    std::optional<MasterAddress> probe;
  };
  // A datagram that holds a frame, from `from` at nowNs (steady clock).
  Verdict onDatagram(const MasterAddress& from, std::int64_t nowNs, const SessionView& session);
  // Datagrams to `to` found no socket there (an ICMP port unreachable).
  void unreachable(const MasterAddress& to);
  // The served master's port was found closed since it was last heard.
  bool closed() const { return closed_; }

private:
  Verdict takeOver(const MasterAddress& from, std::int64_t nowNs, bool endSession, std::string why);

  std::int64_t silenceLimitNs_;
  std::optional<MasterAddress> served_;
  std::int64_t heardNs_ = 0;
  bool closed_ = false; // the served master's port was found closed
  std::optional<std::int64_t> probedNs_; // the last probe of the served master's port
  // The other masters told of while this one is served; a few suffice.
  std::vector<MasterAddress> told_;
};

} // namespace q7::sim
