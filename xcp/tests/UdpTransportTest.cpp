#include "xcp/UdpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    std::lock_guard lock(mutex_);
    packets_.emplace_back(packet.begin(), packet.end());
    times_.push_back(time);
    cv_.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return packets_.size() >= count; });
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
    // The peer learns our address from a first datagram.
    ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
    ASSERT_TRUE(peer.receive());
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

TEST(FollowCounter, TellsLossesFromRepeatsAndStepsBack) {
  struct Case {
    std::uint16_t previous, current;
    CounterStep step;
    std::uint16_t skipped;
  };
  const Case cases[] = {
      {6, 7, CounterStep::next, 0},         {65535, 0, CounterStep::next, 0},
      {7, 7, CounterStep::repeated, 0},     {7, 9, CounterStep::skipped, 1},
      {65534, 3, CounterStep::skipped, 4},  {0, 0x7FFF, CounterStep::skipped, 0x7FFE},
      {0, 0x8000, CounterStep::back, 0},    {7, 4, CounterStep::back, 0},
  };
  for (const Case& c : cases) {
    const CounterFollow follow = followCounter(c.previous, c.current);
    EXPECT_EQ(follow.step, c.step) << c.previous << " -> " << c.current;
    EXPECT_EQ(follow.skipped, c.skipped) << c.previous << " -> " << c.current;
  }
}

TEST_F(UdpTransportTest, CounterGapsAndLostPackets) {
  // First CTR after start never counts; 6 -> 7 and 65535 -> 0 are in order;
  // 7 -> 4 and 5 -> 65535 (both back) and 0 -> 9 are one gap each, but
  // only the 8 counts that 0 -> 9 skipped are packets lost, and 9 -> 20
  // loses 10 more. Every packet carries the losses so far.
  struct Step {
    std::uint16_t counter;
    std::uint64_t gaps, lost;
  };
  const std::vector<Step> steps = {{6, 0, 0}, {7, 0, 0}, {4, 1, 0},  {5, 1, 0},   {65535, 2, 0},
                                   {0, 2, 0}, {9, 3, 8}, {20, 4, 18}, {21, 4, 18}};
  std::size_t delivered = 0;
  for (const Step& step : steps) {
    const std::uint16_t counter = step.counter;
    peer.reply(Packet{0x03, 0x00, static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8), 0xFF,
                      0x00, 0x00});
    ASSERT_TRUE(sink.waitFor(++delivered));
    EXPECT_EQ(transport.statistics().counterGaps, step.gaps) << "CTR " << counter;
    EXPECT_EQ(transport.statistics().lostPackets, step.lost) << "CTR " << counter;
    EXPECT_EQ(sink.times().back().linkLosses, step.lost) << "CTR " << counter;
  }
  EXPECT_EQ(sink.packets()[0], (Packet{0xFF, 0x00, 0x00}));
  EXPECT_EQ(transport.statistics().duplicates, 0u);

  // A restart forgets the last CTR.
  transport.stop();
  ASSERT_TRUE(transport.start().ok());
  ASSERT_TRUE(transport.send(Packet{0xFD}).ok());
  ASSERT_TRUE(peer.receive());
  peer.reply(frame({0xFF}, 1000));
  ASSERT_TRUE(sink.waitFor(++delivered));
  EXPECT_EQ(transport.statistics().counterGaps, 4u);
  EXPECT_EQ(transport.statistics().lostPackets, 18u);
}

// A datagram the network delivered twice: the copy, with the CTR of the
// packet before, is neither an answer nor a DTO. Also within one datagram,
// and the next CTR in order is no gap.
TEST_F(UdpTransportTest, APacketWithThePreviousCounterIsADuplicate) {
  peer.reply(frame({0xFF, 0x01}, 20));
  peer.reply(frame({0xFF, 0x01}, 20));
  peer.reply(concat({frame({0x00, 0x02}, 21), frame({0x00, 0x02}, 21), frame({0x00, 0x03}, 22)}));
  // The last packet comes after both copies were seen.
  ASSERT_TRUE(sink.waitFor(3));
  EXPECT_EQ(sink.packets(), (std::vector<Packet>{{0xFF, 0x01}, {0x00, 0x02}, {0x00, 0x03}}));
  const auto stats = transport.statistics();
  EXPECT_EQ(stats.duplicates, 2u);
  EXPECT_EQ(stats.packets, 3u);
  EXPECT_EQ(stats.counterGaps, 0u);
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
  // What came after a malformed datagram carries it as a loss, beside the
  // counts that CTR 1 -> 3 and 3 -> 5 skipped.
  peer.reply(frame({0xFF}, 8));
  ASSERT_TRUE(sink.waitFor(++delivered));
  EXPECT_EQ(transport.statistics().lostPackets, 2u);
  EXPECT_EQ(sink.times().back().linkLosses, 2u + 5u);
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
