#include "sim/UdpSlaveServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace q7::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A master's socket on 127.0.0.1, talking to the server's port.
class Client {
public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }
  void send(const Bytes& datagram) { ASSERT_EQ(::send(fd_, datagram.data(), datagram.size(), 0), ssize_t(datagram.size())); }
  // The next datagram that is not a probe of the port (an empty one).
  Bytes receive() {
    Bytes buffer(2048);
    ssize_t n = 0;
    while ((n = ::recv(fd_, buffer.data(), buffer.size(), 0)) == 0) {}
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  // The size of the next datagram, -1 when none came within the timeout.
  long receiveSize() {
    std::uint8_t buffer[2048];
    return static_cast<long>(::recv(fd_, buffer, sizeof buffer, 0));
  }

private:
  int fd_;
};

// Collects the packets the server delivers and, like the slave, answers each
// with the packet's first byte, so a test can wait for an answer.
class Collector {
public:
  explicit Collector(UdpSlaveServer& server) : server_(server) {}
  PacketCallback callback() {
    return [this](const std::uint8_t* data, std::size_t n) {
      // Decided before the packet is shown to the waiting test, which may
      // switch answering on as soon as it sees the packet.
      const bool reply = answer.load();
      {
        std::lock_guard lock(mutex_);
        packets_.emplace_back(data, data + n);
      }
      changed_.notify_all();
      if (reply) server_.send(data, 1);
    };
  }
  std::vector<Bytes> waitFor(std::size_t count, std::chrono::milliseconds longest = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, longest, [&] { return packets_.size() >= count; });
    return packets_;
  }
  std::atomic<bool> answer{false};

private:
  UdpSlaveServer& server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> packets_;
};

Bytes frame(const Bytes& packet, std::uint16_t ctr = 0) {
  Bytes out(4 + packet.size());
  out[0] = static_cast<std::uint8_t>(packet.size());
  out[1] = static_cast<std::uint8_t>(packet.size() >> 8);
  out[2] = static_cast<std::uint8_t>(ctr);
  out[3] = static_cast<std::uint8_t>(ctr >> 8);
  std::copy(packet.begin(), packet.end(), out.begin() + 4);
  return out;
}

TEST(UdpSlaveServer, SplitsDatagramsIntoPackets) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::vector<Bytes> packets;
  };
  const std::vector<Case> cases = {
      {"two frames", {2, 0, 0, 0, 0xAA, 0xBB, 1, 0, 9, 9, 0xCC}, {{0xAA, 0xBB}, {0xCC}}},
      {"second frame runs past the end", {2, 0, 0, 0, 0xAA, 0xBB, 5, 0, 0, 0, 0xCC}, {{0xAA, 0xBB}}},
      {"trailing partial header", {1, 0, 0, 0, 0xAA, 1, 0}, {{0xAA}}},
      {"empty frame ends the datagram", {0, 0, 0, 0, 1, 0, 0, 0, 0xAA}, {}},
      {"header only", {1, 0, 0, 0}, {}},
      {"short", {1, 0, 0}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> seen;
    const auto count = UdpSlaveServer::forEachPacket(
        c.datagram.data(), c.datagram.size(),
        [&](const std::uint8_t* data, std::size_t n) { seen.emplace_back(data, data + n); });
    EXPECT_EQ(seen, c.packets) << c.name;
    EXPECT_EQ(count, c.packets.size()) << c.name;
    EXPECT_EQ(UdpSlaveServer::startsWithFrame(c.datagram.data(), c.datagram.size()), !c.packets.empty()) << c.name;
  }
}

TEST(UdpSlaveServer, BindsAPortAndAnswersTheLastSender) {
  UdpSlaveServer server({0, true});
  EXPECT_EQ(server.boundPort(), 0);
  Collector collector(server);
  ASSERT_TRUE(server.start(collector.callback()).ok());
  ASSERT_TRUE(server.start(collector.callback()).ok()) << "a second start changes nothing";
  ASSERT_NE(server.boundPort(), 0);
  const std::uint8_t byte = 0x42;
  EXPECT_FALSE(server.send(&byte, 1)) << "no master has spoken yet";

  Client first(server.boundPort());
  Client second(server.boundPort());
  first.send(frame({0x01}));
  ASSERT_EQ(collector.waitFor(1).size(), 1u);
  ASSERT_TRUE(server.send(&byte, 1));
  EXPECT_EQ(first.receive(), (Bytes{1, 0, 0, 0, 0x42})) << "CTR of the first packet is 0";

  collector.answer = true;
  second.send(frame({0x02, 0x03}));
  EXPECT_EQ(second.receive(), (Bytes{1, 0, 1, 0, 0x02})) << "CTR runs on across masters";
  first.send(frame({0x04}));
  EXPECT_EQ(first.receive(), (Bytes{1, 0, 2, 0, 0x04}));

  server.stop();
  EXPECT_FALSE(server.send(&byte, 1)) << "stopped";
  server.stop();
}

// The slave's session as a test drives it, and what the server said.
struct FakeSession {
  MasterSession hooks() {
    return {[this] { return SessionView{open.load(), daqRunning.load()}; },
            [this] {
              {
                std::lock_guard lock(mutex);
                ++ended;
              }
              changed.notify_all();
            },
            [this](const std::string& text) {
              {
                std::lock_guard lock(mutex);
                notices.push_back(text);
              }
              changed.notify_all();
            }};
  }
  bool waitForNotice(const std::string& start) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(notices.begin(), notices.end(), [&](const std::string& n) { return n.rfind(start, 0) == 0; });
    });
  }
  bool waitForEnd(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, longest, [&] { return ended.load() > 0; });
  }
  std::atomic<bool> open{false};
  std::atomic<bool> daqRunning{false};
  std::atomic<int> ended{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> notices;
};

// A server that serves one master at a time, its session faked, answering
// each packet.
class OneMasterServer : public ::testing::Test {
protected:
  void SetUp() override {
    server.serveOneMaster(session.hooks());
    collector.answer = true;
    ASSERT_TRUE(server.start(collector.callback()).ok());
  }
  // Stopped before the session and the collector it calls go.
  void TearDown() override { server.stop(); }
  FakeSession session;
  UdpSlaveServer server{{0, true}};
  Collector collector{server};
};

// With serveOneMaster the first master is served until its session ends;
// another is told of and not served meanwhile. A closed port of the master
// served, which the DTOs sent to it find, gives the next master the slave,
// its old session ended first.
TEST_F(OneMasterServer, ServesOneMasterAtATime) {
  auto first = std::make_unique<Client>(server.boundPort());
  Client second(server.boundPort());

  first->send(frame({0xFF, 0x00}));
  EXPECT_EQ(first->receive(), (Bytes{1, 0, 0, 0, 0xFF}));
  session.open = true;
  second.send(frame({0xFF, 0x00}));
  ASSERT_TRUE(session.waitForNotice("another master at 127.0.0.1:"));
  first->send(frame({0xFD}));
  EXPECT_EQ(first->receive(), (Bytes{1, 0, 1, 0, 0xFD})) << "the first master's answers stay its own";
  EXPECT_EQ(collector.waitFor(2).size(), 2u) << "the second master was served too";
  EXPECT_EQ(session.ended.load(), 0);

  session.open = false; // the first disconnected
  second.send(frame({0xFF, 0x00}));
  EXPECT_EQ(second.receive(), (Bytes{1, 0, 2, 0, 0xFF}));
  EXPECT_EQ(session.ended.load(), 0);

  // The second measures and goes away without a word.
  session.open = true;
  session.daqRunning = true;
  Client third(server.boundPort());
  const std::uint8_t dto[] = {0x00, 0x42};
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(server.send(dto, sizeof dto)); // to the second, whose port is open
    EXPECT_EQ(second.receive(), (Bytes{2, 0, static_cast<std::uint8_t>(3 + attempt), 0, 0x00, 0x42}));
    third.send(frame({0xFF, 0x00}));
  }
  ASSERT_TRUE(session.waitForNotice("another master at 127.0.0.1:" + std::to_string(third.localPort())));
  EXPECT_EQ(session.ended.load(), 0) << "an open port keeps its claim";
  const std::uint16_t secondPort = second.localPort();
  second.close();
  // Each DTO that finds the port closed makes sure the next CONNECT sees it.
  for (int attempt = 0; attempt < 500 && !session.waitForEnd(std::chrono::milliseconds(20)); ++attempt) {
    server.send(dto, sizeof dto);
    third.send(frame({0xFF, 0x00}));
  }
  EXPECT_EQ(session.ended.load(), 1);
  EXPECT_TRUE(session.waitForNotice("master at 127.0.0.1:" + std::to_string(third.localPort()) +
                                    " served: the port of the one at 127.0.0.1:" + std::to_string(secondPort) +
                                    " is closed"));
  server.stop();
}

// A master that went away without a word while no DAQ list ran (a killed
// workbench) gives the slave to the next at its first CONNECT, not after the
// silence limit: its port, probed, is found closed.
TEST_F(OneMasterServer, AGoneMastersPortIsProbedAtTheNextConnect) {
  auto first = std::make_unique<Client>(server.boundPort());
  first->send(frame({0xFF, 0x00}));
  EXPECT_EQ(first->receive(), (Bytes{1, 0, 0, 0, 0xFF}));
  session.open = true;
  Client second(server.boundPort());
  second.send(frame({0xFF, 0x00}));
  ASSERT_TRUE(session.waitForNotice("another master at 127.0.0.1:"));
  EXPECT_EQ(first->receiveSize(), 0) << "the probe of a live master is an empty datagram";
  first->send(frame({0xFD}));
  EXPECT_EQ(first->receive(), (Bytes{1, 0, 1, 0, 0xFD})) << "a live master keeps the slave";
  const std::uint16_t firstPort = first->localPort();
  first.reset();
  Client third(server.boundPort());
  third.send(frame({0xFF, 0x00}));
  EXPECT_EQ(third.receive(), (Bytes{1, 0, 2, 0, 0xFF})) << "served at its first CONNECT";
  EXPECT_EQ(session.ended.load(), 1);
  EXPECT_TRUE(session.waitForNotice("master at 127.0.0.1:" + std::to_string(third.localPort()) +
                                    " served: the port of the one at 127.0.0.1:" + std::to_string(firstPort) +
                                    " is closed"));
  server.stop();
}

TEST(UdpSlaveServer, ATakenPortFailsToBind) {
  UdpSlaveServer holder({0, false});
  ASSERT_TRUE(holder.start({}).ok());
  UdpSlaveServer second({holder.boundPort(), false});
  const auto started = second.start({});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, ErrorCode::ioError);
  EXPECT_EQ(started.error().osError, EADDRINUSE);
  EXPECT_EQ(started.error().message,
            "cannot bind UDP port " + std::to_string(holder.boundPort()) + ": Address already in use");
  EXPECT_EQ(second.boundPort(), 0);
}

} // namespace
} // namespace q7::sim
