// The XCP-on-UDP transport as it runs: a started transport and a peer socket
// on loopback. Each input gets a transport of its own, as the fuzzer runs an
// input more than once and a transport that saw it before drops its packets
// as copies (its stop is prompt, so that costs little). The input is a sequence of steps; a control byte below 0x80
// makes the peer send the next that many (+1) bytes as one datagram, one
// from 0x80 makes the transport send a packet of the next (control & 0x7F)
// bytes. What the transport hands its sink must be exactly the frames an
// independent reading of the datagrams finds, but for copies it drops (each
// with the CTR and the bytes of a frame before it); its counters must agree, and what it
// sends must be one well-formed frame with the next counter.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "xcp/UdpTransport.h"

using namespace q7;

namespace {

using Packet = std::vector<std::uint8_t>;
constexpr std::uint64_t kMaxPacket = 600;
constexpr auto kDeadline = std::chrono::seconds(10);

class CollectingSink : public xcp::IPacketSink {
public:
  void onPacket(xcp::Bytes packet, const xcp::PacketTime&) override {
    if (packet.empty()) std::abort();
    std::lock_guard lock(mutex);
    packets.emplace_back(packet.begin(), packet.end());
  }
  std::mutex mutex;
  std::vector<Packet> packets;
};

// A peer socket on loopback, and the transport of one input connected to it.
struct Peer {
  int socket = -1;
  std::uint16_t port = 0;

  Peer() {
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port = ntohs(address.sin_port);
  }
  ~Peer() { ::close(socket); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool readable() const {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
  }
};

struct Run {
  Peer peer;
  CollectingSink sink;
  xcp::UdpTransport transport;
  std::uint16_t sendCounter = 0;

  Run() : transport({"127.0.0.1", peer.port, kMaxPacket}) {
    transport.setSink(&sink);
    if (!transport.start().ok()) std::abort();
    // The transport's first datagram tells the peer where to answer.
    const std::uint8_t hello = 0xFF;
    if (!transport.send({&hello, 1}).ok()) std::abort();
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    std::uint8_t buffer[16];
    if (!peer.readable() ||
        ::recvfrom(peer.socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) != 5 ||
        ::connect(peer.socket, reinterpret_cast<sockaddr*>(&from), fromLength) != 0)
      std::abort();
    ++sendCounter;
  }
};

// A frame as the protocol defines it; one cut short (or of LEN 0) has its
// CTR but no packet.
struct Frame {
  std::uint16_t counter = 0;
  Packet packet;
  bool whole = true;
  bool operator==(const Frame&) const = default;
};

// The frames of a datagram, and whether it is malformed (too short, LEN 0,
// a frame cut off, or bytes left over).
bool readFrames(const Packet& datagram, std::vector<Frame>& frames) {
  std::size_t pos = 0;
  do {
    if (datagram.size() - pos < 4) return false;
    const std::size_t length = datagram[pos] | datagram[pos + 1] << 8;
    const auto counter = static_cast<std::uint16_t>(datagram[pos + 2] | datagram[pos + 3] << 8);
    if (length == 0 || datagram.size() - pos - 4 < length) {
      frames.push_back({counter, {}, false});
      return false;
    }
    frames.push_back({counter, Packet(datagram.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                      datagram.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length))});
    pos += 4 + length;
  } while (pos < datagram.size());
  return true;
}

void checkSend(Run& run, xcp::Bytes packet) {
  const auto sent = run.transport.send(packet);
  if (packet.empty() || packet.size() > kMaxPacket) {
    if (sent.ok() || sent.error().code != ErrorCode::invalidArgument) std::abort();
    return;
  }
  if (!sent.ok() || !run.peer.readable()) std::abort();
  Packet datagram(packet.size() + 8);
  const ssize_t n = ::recv(run.peer.socket, datagram.data(), datagram.size(), 0);
  const std::uint16_t counter = run.sendCounter++;
  if (n != static_cast<ssize_t>(packet.size() + 4) || datagram[0] != (packet.size() & 0xFF) ||
      datagram[1] != packet.size() >> 8 || datagram[2] != (counter & 0xFF) || datagram[3] != counter >> 8 ||
      !std::equal(packet.begin(), packet.end(), datagram.begin() + 4))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A transport of its own: one that saw the input before drops its
  // packets as copies.
  Run run;

  fuzz::FuzzInput input(data, size);
  std::vector<Frame> expected;
  std::uint64_t datagrams = 0;
  std::uint64_t malformed = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    if (control & 0x80) {
      checkSend(run, input.bytes(control & 0x7F));
      continue;
    }
    const auto bytes = input.bytes(std::size_t{control} + 1);
    const Packet datagram(bytes.begin(), bytes.end());
    if (::send(run.peer.socket, datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size()))
      std::abort();
    // An empty datagram (the input's end) is read as nothing at all.
    if (datagram.empty()) continue;
    ++datagrams;
    if (!readFrames(datagram, expected)) ++malformed;
  }

  const auto whole = static_cast<std::size_t>(
      std::count_if(expected.begin(), expected.end(), [](const Frame& frame) { return frame.whole; }));

  // Loopback keeps every datagram. A datagram is done with its last packet
  // handed on or dropped as a copy, or its malformed count, so wait for all
  // three counts.
  const auto done = [&] {
    const xcp::UdpTransportStats now = run.transport.statistics();
    std::lock_guard lock(run.sink.mutex);
    return now.datagrams >= datagrams && now.malformed >= malformed &&
           run.sink.packets.size() + now.duplicates >= whole;
  };
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    std::this_thread::yield();
  }
  run.transport.stop();

  // What it handed on, in order, are the frames found but for copies. The sink sees no CTR, so any way of leaving those out
  // will do: reachable[j] tells whether the frames so far can give the
  // first j packets handed on.
  const xcp::UdpTransportStats after = run.transport.statistics();
  const std::vector<Packet>& delivered = run.sink.packets;
  if (after.malformed != malformed || after.packets != delivered.size() ||
      after.duplicates + delivered.size() != whole)
    std::abort();
  const auto first = std::find_if(expected.begin(), expected.end(), [](const Frame& f) { return f.whole; });
  const auto sentBeforeTheFirst = [&](const Frame& frame) {
    if (first == expected.end() || frame.packet.empty() || frame.packet[0] < 0xFC) return false;
    const auto behind = static_cast<std::uint16_t>(first->counter - frame.counter);
    return behind > 0 && behind < 4096;
  };
  std::vector<bool> reachable(delivered.size() + 1, false);
  reachable[0] = true;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto before = expected.begin() + static_cast<std::ptrdiff_t>(i);
    const Frame& frame = expected[i];
    if (!frame.whole) continue;
    const Packet& packet = frame.packet;
    // A copy of a frame before it, or an answer sent before the first frame
    // (as its CTR tells): either may be dropped. An answer behind others is
    // handed on.
    const bool aCopy = std::find(expected.begin(), before, frame) != before || sentBeforeTheFirst(frame);
    std::vector<bool> next(delivered.size() + 1, false);
    for (std::size_t j = 0; j <= delivered.size(); ++j) {
      if (!reachable[j]) continue;
      if (aCopy) next[j] = true;
      if (j < delivered.size() && delivered[j] == packet) next[j + 1] = true;
    }
    reachable = std::move(next);
  }
  if (!reachable[delivered.size()]) std::abort();
  return 0;
}
