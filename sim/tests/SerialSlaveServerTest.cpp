#include "sim/SerialSlaveServer.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialPort.h"
#include "sim/SerialSetup.h"
#include "tests/support/TestEnv.h"
#include "xcp/SerialTransport.h"

namespace q7::sim {
namespace {

using namespace std::chrono_literals;
using ByteVector = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The master end: a serial transport on the server's terminal.
class SerialClient : public xcp::IPacketSink, public xcp::ITextSink {
public:
  explicit SerialClient(const std::string& port) : transport_(xcp::SerialTransportConfig{port}) {
    transport_.setSink(this);
    transport_.setTextSink(this);
  }
  // The receive thread must end before the members it fills go.
  ~SerialClient() override { transport_.stop(); }
  void onPacket(xcp::Bytes packet, const xcp::PacketTime&) override {
    std::lock_guard lock(mutex_);
    packets_.emplace_back(packet.begin(), packet.end());
    changed_.notify_all();
  }
  void onText(std::string_view text, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    text_ += text;
    changed_.notify_all();
  }
  // Sends one packet and waits for the next one to come back.
  std::optional<ByteVector> exchange(const ByteVector& packet) {
    std::unique_lock lock(mutex_);
    const std::size_t before = packets_.size();
    lock.unlock();
    if (!transport_.send(packet)) return std::nullopt;
    lock.lock();
    if (!changed_.wait_for(lock, 5s, [&] { return packets_.size() > before; })) return std::nullopt;
    return packets_[before];
  }
  bool waitForText(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return text_.find(part) != std::string::npos; });
  }
  xcp::SerialTransport& transport() { return transport_; }

private:
  xcp::SerialTransport transport_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ByteVector> packets_;
  std::string text_;
};

// Answers every packet with 0xFF followed by the packet's bytes.
struct EchoServer {
  explicit EchoServer(SerialServerConfig config) : server(std::move(config)) {}
  Result<void> start() {
    return server.start([this](const std::uint8_t* data, std::size_t n) {
      ByteVector answer{0xFF};
      answer.insert(answer.end(), data, data + n);
      server.send(answer.data(), answer.size());
    });
  }
  SerialSlaveServer server;
};

TEST(SerialSlaveServerTest, LinkPointsToTheTerminalWhileItRuns) {
  test::TempDir dir;
  const fs::path link = dir / "ecu";
  fs::create_symlink("/nonexistent/pts/99", link); // left behind by a killed simulator
  {
    SerialSlaveServer server(SerialServerConfig{link, 0});
    ASSERT_TRUE(server.start({}).ok());
    EXPECT_EQ(server.devicePath().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(fs::read_symlink(link), server.devicePath());
    server.stop();
    EXPECT_FALSE(fs::is_symlink(link));
  }

  // Someone else's file is never replaced.
  test::writeFile(link, "keep me");
  SerialSlaveServer refused(SerialServerConfig{link, 0});
  auto r = refused.start({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cannot create link " + link.string() + ": it exists and is not a symbolic link");
  EXPECT_EQ(test::readFile(link), "keep me");

  SimOptions options;
  options.serial = "-";
  options.statusMs = 250;
  EXPECT_TRUE(serialServerConfig(options).link.empty());
  EXPECT_EQ(serialServerConfig(options).statusMs, 250u);
  options.serial = "/tmp/x";
  EXPECT_EQ(serialServerConfig(options).link, fs::path("/tmp/x"));
}

TEST(SerialSlaveServerTest, ServesFramesWithStatusTextBetweenThem) {
  EchoServer echo(SerialServerConfig{{}, 5});
  ASSERT_TRUE(echo.start().ok());
  SerialClient client(echo.server.devicePath());
  ASSERT_TRUE(client.transport().start().ok());
  // Many exchanges while status lines go out every 5 ms: no frame may be cut.
  for (int i = 0; i < 200; ++i) {
    const ByteVector packet = {0xF5, static_cast<std::uint8_t>(i), 0x00, 0x7E};
    auto answer = client.exchange(packet);
    ASSERT_TRUE(answer) << "exchange " << i;
    EXPECT_EQ(*answer, (ByteVector{0xFF, 0xF5, static_cast<std::uint8_t>(i), 0x00, 0x7E}));
  }
  EXPECT_TRUE(client.waitForText("q7-sim status: up "));
  const auto stats = client.transport().statistics();
  EXPECT_EQ(stats.malformedFrames, 0u);
  EXPECT_EQ(stats.packetsReceived, 200u);
  EXPECT_GE(echo.server.stats().packetsIn, 200u);
}

TEST(SerialSlaveServerTest, ClientsComeAndGo) {
  EchoServer echo(SerialServerConfig{{}, 0});
  ASSERT_TRUE(echo.start().ok());
  {
    SerialClient first(echo.server.devicePath());
    ASSERT_TRUE(first.transport().start().ok());
    ASSERT_TRUE(first.exchange({0xFF, 0x00}));
  }
  // Nobody listens: packets are dropped, not queued for the next client.
  const ByteVector dto = {0x00, 0x01, 0x02};
  const auto deadline = Clock::now() + 5s;
  while (echo.server.send(dto.data(), dto.size()) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(echo.server.send(dto.data(), dto.size()));
  EXPECT_GT(echo.server.stats().dropped, 0u);

  SerialClient second(echo.server.devicePath());
  ASSERT_TRUE(second.transport().start().ok());
  auto answer = second.exchange({0xFF, 0x01});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (ByteVector{0xFF, 0xFF, 0x01}));
}

TEST(SerialSlaveServerTest, FullTerminalNeverBlocksTheSender) {
  SerialSlaveServer server(SerialServerConfig{{}, 1});
  ASSERT_TRUE(server.start({}).ok());
  hal::SerialPort idle; // opens the line and never reads
  ASSERT_TRUE(idle.open(server.devicePath(), 115200).ok());
  // Nothing ever reads the line: a send that waited for room, or a stop that
  // waited for the output to drain, would wait for ever. The sends that do
  // not fit are refused and counted instead.
  const ByteVector dto(250, 0xA5);
  std::size_t refused = 0;
  for (int i = 0; i < 2000; ++i)
    if (!server.send(dto.data(), dto.size())) ++refused;
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(server.stats().dropped, refused);
  server.stop();
}

} // namespace
} // namespace q7::sim
