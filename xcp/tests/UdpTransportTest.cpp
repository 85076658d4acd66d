#include "xcp/UdpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/SteadyClock.h"
#include "tests/support/ChildProcess.h"

using namespace q7::xcp;
using Packet = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// A slave's socket on 127.0.0.1 that answers wherever the last datagram came from.
class LoopbackPeer {
public:
  LoopbackPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPeer() { ::close(fd_); }

  std::uint16_t port() const { return port_; }

  std::optional<Packet> receive() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return std::nullopt;
    Packet buffer(65536);
    socklen_t length = sizeof from_;
    const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from_), &length);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  std::uint16_t lastSourcePort() const { return ntohs(from_.sin_port); }

  void reply(const Packet& datagram) {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from_), sizeof from_);
  }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in from_{};
};

class CollectingSink : public IPacketSink {
public:
  void onPacket(Bytes packet, const PacketTime& time) override {
    std::unique_lock lock(mutex_);
    packets_.emplace_back(packet.begin(), packet.end());
    times_.push_back(time);
    cv_.notify_all();
    // Holds the receive thread, as a loaded machine does.
    cv_.wait(lock, [&] { return packets_.size() != holdAt_; });
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return packets_.size() >= count; });
  }
  bool waitForPacket(const Packet& packet, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return std::find(packets_.begin(), packets_.end(), packet) != packets_.end(); });
  }
  // The packet of that number (from 1) holds the receive thread until release().
  void holdAt(std::size_t packet) {
    std::lock_guard lock(mutex_);
    holdAt_ = packet;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holdAt_ = 0;
    cv_.notify_all();
  }
  std::vector<Packet> packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::vector<PacketTime> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
  std::vector<PacketTime> times_;
  std::size_t holdAt_ = 0; // 0: none
};

Packet frame(const Packet& packet, std::uint16_t counter) {
  Packet out;
  appendEthernetFrame(out, packet, counter);
  return out;
}

Packet concat(std::initializer_list<Packet> parts) {
  Packet out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class UdpTransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    transport.setSink(&sink);
    ASSERT_TRUE(transport.start().ok());
    // The peer learns our address from a first datagram. Datagrams of
    // another test's transport to a port that was free when it chose it
    // (which the peer's may be now) are passed over.
    ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
    for (;;) {
      const auto hello = peer.receive();
      ASSERT_TRUE(hello);
      if (*hello == frame({0xFD}, 0)) break;
    }
  }
  // Waits until the transport has found `count` malformed datagrams in all
  // (it counts a datagram as it comes in, a fault once it reached it).
  bool waitForMalformed(std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (transport.statistics().malformed < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  LoopbackPeer peer;
  CollectingSink sink;
  UdpTransport transport{UdpTransportConfig{"127.0.0.1", peer.port(), 255}};
};

} // namespace

TEST(EthernetFrame, AppendsLenCtrAndPacket) {
  Packet out{0xAA};
  appendEthernetFrame(out, Packet{0xFF, 0x00, 0x00}, 0x0107);
  EXPECT_EQ(out, (Packet{0xAA, 0x03, 0x00, 0x07, 0x01, 0xFF, 0x00, 0x00}));
}

TEST_F(UdpTransportTest, CounterStartsAtZeroAndRunsOnAcrossRestart) {
  // SetUp sent CTR 0.
  ASSERT_TRUE(transport.send(Packet{0xFF, 0x00}).ok());
  auto second = peer.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Packet{0x02, 0x00, 0x01, 0x00, 0xFF, 0x00}));

  // start() on a running transport keeps its socket.
  const std::uint16_t sourcePort = peer.lastSourcePort();
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFC}).ok());
  ASSERT_TRUE(peer.receive());
  EXPECT_EQ(peer.lastSourcePort(), sourcePort);

  transport.stop();
  transport.stop();
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFE}).ok());
  auto afterRestart = peer.receive();
  ASSERT_TRUE(afterRestart);
  EXPECT_EQ(*afterRestart, (Packet{0x01, 0x00, 0x03, 0x00, 0xFE}));

  // Echo it back: the packet arrives without its header.
  peer.reply(*afterRestart);
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.packets()[0], Packet{0xFE});
}

TEST_F(UdpTransportTest, SeveralFramesInOneDatagramShareTheirTime) {
  peer.reply(concat({frame({0xFF, 0x01}, 9), frame({0xFF, 0x02, 0x03}, 10)}));
  ASSERT_TRUE(sink.waitFor(2));
  EXPECT_EQ(sink.packets()[0], (Packet{0xFF, 0x01}));
  EXPECT_EQ(sink.packets()[1], (Packet{0xFF, 0x02, 0x03}));
  const auto times = sink.times();
  EXPECT_EQ(times[0].hostNs, times[1].hostNs);
  EXPECT_NE(times[0].hostNs, 0u);
  EXPECT_EQ(times[0].deviceNs, times[1].deviceNs);
  EXPECT_NE(times[0].deviceNs, 0u);
  const auto stats = transport.statistics();
  EXPECT_EQ(stats.datagrams, 1u);
  EXPECT_EQ(stats.packets, 2u);
  EXPECT_EQ(stats.counterGaps, 0u);
  EXPECT_EQ(stats.malformed, 0u);
}

// A receiver held up (here inside the sink's first call) reads the next
// datagram late; its arrival time is still when the kernel received it.
TEST(UdpTransportArrival, AHeldReceiverKeepsTheKernelsArrivalTime) {
  class HoldingSink : public IPacketSink {
  public:
    void onPacket(Bytes, const PacketTime& time) override {
      std::unique_lock lock(mutex_);
      times.push_back(time);
      cv_.notify_all();
      if (times.size() == 1) cv_.wait(lock, [&] { return released_; });
    }
    bool waitFor(std::size_t count) {
      std::unique_lock lock(mutex_);
      return cv_.wait_for(lock, 5s, [&] { return times.size() >= count; });
    }
    void release() {
      std::lock_guard lock(mutex_);
      released_ = true;
      cv_.notify_all();
    }
    std::vector<PacketTime> times; // under mutex_

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
  } sink;
  LoopbackPeer peer;
  UdpTransport transport({"127.0.0.1", peer.port(), 255});
  transport.setSink(&sink);
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
  ASSERT_TRUE(peer.receive());
  peer.reply(frame({0xFF}, 1));
  ASSERT_TRUE(sink.waitFor(1));
  const auto before = static_cast<std::uint64_t>(q7::platform::steadyNs());
  peer.reply(frame({0xFF, 0x02}, 2));
  const auto after = static_cast<std::uint64_t>(q7::platform::steadyNs());
  // The hold itself: what the test looks at is the datagram's wait.
  std::this_thread::sleep_for(200ms);
  const auto released = static_cast<std::uint64_t>(q7::platform::steadyNs());
  sink.release();
  ASSERT_TRUE(sink.waitFor(2));
  transport.stop();
  const PacketTime second = sink.times[1];
  EXPECT_GE(second.hostNs, released);
  EXPECT_GE(second.deviceNs, before - 1'000'000); // the wall clock's coarser reading
  EXPECT_LE(second.deviceNs, after + 1'000'000);
}

// The transport follows the slave's CTR (UdpCounterFollower): what came in
// line, what was lost and what is a copy, told in the statistics and with
// every packet (PacketTime::linkLosses, counted modulo the CTR's range).
TEST_F(UdpTransportTest, CounterGapsLostPacketsAndCopies) {
  struct Step {
    std::uint16_t counter;
    std::uint64_t gaps, lost, duplicates;
  };
  // DTOs: 6 -> 7 and 65535 -> 0 are in line; 7 -> 9 loses one, 9 -> 20 ten
  // more; a copy of 9 after 20 is dropped.
  const std::vector<Step> steps = {{65534, 0, 0, 0}, {65535, 0, 0, 0}, {0, 0, 0, 0},  {9, 1, 8, 0},
                                   {20, 2, 18, 0},   {9, 2, 18, 1},     {21, 2, 18, 1}};
  std::size_t delivered = 0;
  std::uint64_t duplicates = 0;
  for (const Step& step : steps) {
    peer.reply(frame({0x00, 0x11}, step.counter));
    // By what the step is, not by the count: the receive thread may have
    // counted the copy already.
    const bool copy = step.duplicates != duplicates;
    duplicates = step.duplicates;
    if (!copy) {
      ASSERT_TRUE(sink.waitFor(++delivered));
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (transport.statistics().duplicates < step.duplicates && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    }
    const auto stats = transport.statistics();
    EXPECT_EQ(stats.counterGaps, step.gaps) << "CTR " << step.counter;
    EXPECT_EQ(stats.lostPackets, step.lost) << "CTR " << step.counter;
    EXPECT_EQ(stats.duplicates, step.duplicates) << "CTR " << step.counter;
    EXPECT_EQ(sink.times().back().linkLosses, step.lost) << "CTR " << step.counter;
    EXPECT_EQ(sink.times().back().lossCountRange, 65536u);
  }
  EXPECT_EQ(sink.packets().size(), steps.size() - 1);

  // A restart forgets the last CTR.
  transport.stop();
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
  ASSERT_TRUE(peer.receive());
  peer.reply(frame({0x00}, 1000));
  ASSERT_TRUE(sink.waitFor(++delivered));
  EXPECT_EQ(transport.statistics().lostPackets, 0u);
}

// A receive thread held up in its sink, as a loaded machine holds it, while
// the slave sends 150000 DTOs: the kernel drops what its buffer has no room
// for, more than the CTR's range. The loss is counted whole, from the
// kernel's count and the CTR: what came and what was lost add up.
TEST_F(UdpTransportTest, WhatTheKernelDroppedIsCountedPastTheCountersRange) {
  sink.holdAt(1);
  constexpr std::uint32_t kSent = 150000;
  for (std::uint32_t i = 0; i < kSent; ++i) {
    const auto counter = static_cast<std::uint16_t>(i);
    peer.reply(frame({0x00, static_cast<std::uint8_t>(i)}, counter));
  }
  ASSERT_TRUE(sink.waitFor(1));
  sink.release();
  // One more once the receiver drained what the buffer held, which the
  // kernel then has room for: it tells what was dropped before it.
  std::uint32_t last = kSent;
  for (;; ++last) {
    const Packet marker{0x00, 0xEE, static_cast<std::uint8_t>(last)};
    peer.reply(frame(marker, static_cast<std::uint16_t>(last)));
    if (sink.waitForPacket(marker, 200ms)) break;
    ASSERT_LT(last, kSent + 100) << "nothing comes through";
  }
  const auto stats = transport.statistics();
  EXPECT_EQ(sink.packets().size() + stats.lostPackets, last + 1u);
  EXPECT_GT(stats.lostPackets, 65536u);
  // One packet a datagram: the kernel's count is the packets', exactly.
  EXPECT_EQ(stats.lostPackets, stats.kernelDrops);
  EXPECT_EQ(stats.lostInKernelDrops, stats.lostPackets);
  EXPECT_EQ(stats.lostCertainty, UdpCounterFollower::Certainty::exact);
}

TEST_F(UdpTransportTest, MalformedDatagramsKeepTheFramesBeforeTheFault) {
  struct Case {
    const char* what;
    Packet datagram;
    std::size_t packets; // complete frames delivered before the fault
  };
  const std::vector<Case> cases = {
      {"3 bytes", {0x01, 0x00, 0x00}, 0},
      {"LEN 0", concat({frame({0xFF}, 1), Packet{0x00, 0x00, 0x02, 0x00, 0xFF}}), 1},
      {"LEN past the end", concat({frame({0xFF}, 3), Packet{0x05, 0x00, 0x04, 0x00, 0xFF, 0x00}}), 1},
      {"1 stray byte", concat({frame({0xFF}, 5), Packet{0x01}}), 1},
      {"3 stray bytes", concat({frame({0xFF}, 6), frame({0xFE, 0x20}, 7), Packet{0x01, 0x00, 0x08}}), 2},
  };
  std::uint64_t datagrams = 0;
  std::size_t delivered = 0;
  for (const auto& c : cases) {
    peer.reply(c.datagram);
    ASSERT_TRUE(waitForMalformed(++datagrams)) << c.what;
    delivered += c.packets;
    EXPECT_EQ(transport.statistics().datagrams, datagrams) << c.what;
    EXPECT_EQ(sink.packets().size(), delivered) << c.what;
  }
  // A frame cut short whose CTR could be read (those of CTR 2 and 4) is a
  // packet that came damaged, not one lost: what came after carries it as a
  // loss of the link, and the CTR goes on from it.
  peer.reply(frame({0xFF}, 8));
  ASSERT_TRUE(sink.waitFor(++delivered));
  EXPECT_EQ(transport.statistics().lostPackets, 0u);
  EXPECT_EQ(transport.statistics().counterGaps, 0u);
  EXPECT_EQ(sink.times().back().linkLosses, 2u);
}

TEST(UdpTransport, SendRules) {
  UdpTransport notStarted{UdpTransportConfig{"127.0.0.1", 9, 8}};
  auto early = notStarted.send(Packet{0xFF, 0x00});
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message, "XCP on UDP: transport not started");
  EXPECT_EQ(early.error().code, q7::ErrorCode::notOpen);

  UdpTransport noHost{UdpTransportConfig{}};
  auto started = noHost.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "XCP on UDP: no host configured");
  EXPECT_EQ(started.error().code, q7::ErrorCode::invalidArgument);

  LoopbackPeer peer;
  UdpTransport transport{UdpTransportConfig{"127.0.0.1", peer.port(), 8}};
  EXPECT_EQ(transport.maxPacketSize(), 8u);
  ASSERT_TRUE(transport.start().ok());
  for (const Packet& bad : {Packet{}, Packet(9, 0xAA)}) {
    auto refused = transport.send(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "XCP packet too large for the transport");
    EXPECT_EQ(refused.error().code, q7::ErrorCode::invalidArgument);
  }
  ASSERT_TRUE(transport.send(Packet(8, 0xAA)).ok());
  auto datagram = peer.receive();
  ASSERT_TRUE(datagram);
  // The refused packets used no counter value.
  EXPECT_EQ(*datagram, concat({Packet{0x08, 0x00, 0x00, 0x00}, Packet(8, 0xAA)}));
}

TEST(UdpTransport, RefusedDatagramsCountAsLost) {
  // Nobody listens: the kernel answers with "port unreachable", which shows up
  // as ECONNREFUSED on a later send and must look like a lost datagram.
  UdpTransport transport{UdpTransportConfig{"127.0.0.1", static_cast<std::uint16_t>(q7::test::freeUdpPort()), 255}};
  ASSERT_TRUE(transport.start().ok());
  for (int i = 0; i < 5; ++i) {
    auto sent = transport.send(Packet{0xFF, 0x00});
    EXPECT_TRUE(sent.ok()) << sent.error().message;
    std::this_thread::sleep_for(2ms);
  }
}

TEST(UdpTransport, WithoutSinkPacketsAreDropped) {
  LoopbackPeer peer;
  UdpTransport transport{UdpTransportConfig{"127.0.0.1", peer.port(), 255}};
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
  ASSERT_TRUE(peer.receive());
  peer.reply(frame({0xFF}, 0));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (transport.statistics().packets < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(transport.statistics().packets, 1u);
}
