/*
 * Runs the CAN transport against a fake channel, with a real ChannelBroker between them. Outgoing
 * packets are checked as the frames the channel recorded: length, fill bytes, identifier and
 * flags. Incoming frames enter through the channel, pass the broker's filters and end in a
 * PacketLog, which keeps copies for the assertions. Refusals are checked by their errors, and
 * start, stop and a missing sink by what still arrives afterwards.
 */
#include "xcp/CanTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeCanChannel.h"

namespace q7::xcp {
namespace {

using q7::test::canFrame;
using q7::test::FakeCanChannel;

// packets and times grow together, so one index names a packet and its time stamps.
class PacketLog : public IPacketSink {
public:
  void onPacket(Bytes packet, const PacketTime& time) override {
    packets.emplace_back(packet.begin(), packet.end());
    times.push_back(time);
  }
  void onBusEvent(const hal::BusEvent& event) override { events.push_back(event); }
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<PacketTime> times;
  std::vector<hal::BusEvent> events;
};

// Commands go out on 0x7F0 and answers are expected on 0x7F1, both standard identifiers. The fill
// byte 0xAA differs from the test payload (1, 2, 3 ...) and from the zeroed rest of a frame, so
// the three can be told apart.
CanTransportConfig config(bool fd, std::uint8_t maxDlc, bool required) {
  CanTransportConfig c;
  c.cmdId = {0x7F0, false};
  c.resId = {0x7F1, false};
  c.fd = fd;
  c.maxDlc = maxDlc;
  c.maxDlcRequired = required;
  c.fillByte = 0xAA;
  return c;
}

TEST(CanTransport, FrameLengthsAndFillBytes) {
  struct Case {
    bool fd;
    std::uint8_t maxDlc;
    bool required;
    std::size_t packet;
    std::size_t frame;
  };
  // Without the required flag a classic frame is as long as its packet, with it MAX_DLC bytes
  // long. CAN FD has no frame lengths between 8 and 12, 12 and 16 or 32 and 48, so 9 bytes are
  // filled up to 12, 13 to 16 and 33 to 48, while 5 needs no filling.
  const Case cases[] = {
      {false, 8, false, 2, 2}, {false, 8, true, 2, 8},  {true, 64, false, 9, 12}, {true, 64, false, 13, 16},
      {true, 64, false, 33, 48}, {true, 64, false, 5, 5}, {true, 64, true, 3, 64},  {true, 12, true, 1, 12},
  };
  for (const auto& c : cases) {
    FakeCanChannel channel;
    broker::ChannelBroker broker(channel);
    CanTransport transport(broker, config(c.fd, c.maxDlc, c.required));
    ASSERT_TRUE(transport.start());
    std::vector<std::uint8_t> packet(c.packet);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(transport.send(packet));
    ASSERT_EQ(channel.sent().size(), 1u);
    const hal::CanFrame frame = channel.sent()[0];
    const std::string label = std::to_string(c.packet) + " bytes, MAX_DLC " + std::to_string(c.maxDlc);
    EXPECT_EQ(frame.length, c.frame) << label;
    EXPECT_EQ(frame.flags, c.fd ? hal::CanFlags::fd : 0) << label;
    for (std::size_t i = 0; i < 64; ++i) {
      // For 9 bytes in a frame of 12, bytes 0 to 8 hold 1 to 9, bytes 9 to 11 hold 0xAA and bytes
      // 12 to 63 are zero.
      const std::uint8_t expected = i < c.packet ? static_cast<std::uint8_t>(i + 1) : i < c.frame ? 0xAA : 0;
      ASSERT_EQ(frame.data[i], expected) << label << " byte " << i;
    }
    EXPECT_TRUE(hal::validateFrame(frame)) << label;
  }
}

TEST(CanTransport, IdentifierAndFlags) {
  FakeCanChannel channel;
  broker::ChannelBroker broker(channel);
  auto extended = config(false, 8, false);
  extended.cmdId = {0x18DA10F1, true};
  extended.brs = true; // without fd: ignored
  CanTransport classic(broker, extended);
  const std::uint8_t connect[] = {0xFF, 0x00};
  ASSERT_TRUE(classic.send(connect)); // sending needs no start
  auto fd = config(true, 64, false);
  fd.brs = true;
  CanTransport fast(broker, fd);
  ASSERT_TRUE(fast.send(connect));
  const auto sent = channel.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, 0x18DA10F1u);
  EXPECT_EQ(sent[0].flags, hal::CanFlags::extended);
  EXPECT_EQ(sent[1].flags, hal::CanFlags::fd | hal::CanFlags::brs);
  // The transport leaves both time stamps of a frame it sends at zero.
  EXPECT_EQ(sent[0].hostTimeNs + sent[0].deviceTimeNs, 0u);
}

TEST(CanTransport, RefusesBadMaxDlcAndPacketsThatDoNotFit) {
  struct Case {
    bool fd;
    std::uint8_t maxDlc;
  };
  // 64 needs CAN FD, 10 and 65 are no CAN FD frame lengths, and 7 is refused in either mode.
  for (const Case c : {Case{false, 64}, Case{false, 7}, Case{true, 10}, Case{true, 7}, Case{true, 65}}) {
    FakeCanChannel channel;
    broker::ChannelBroker broker(channel);
    CanTransport transport(broker, config(c.fd, c.maxDlc, false));
    auto started = transport.start();
    ASSERT_FALSE(started) << int{c.maxDlc};
    EXPECT_EQ(started.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(started.error().message, "invalid XCP on CAN MAX_DLC");
    channel.deliver(canFrame(0x7F1));
    // A refused start leaves no subscription behind, so the broker counts the frame on the
    // response identifier as untaken.
    EXPECT_EQ(broker.untakenFrames(), 1u) << "nothing subscribed";
  }
  FakeCanChannel channel;
  broker::ChannelBroker broker(channel);
  CanTransport transport(broker, config(false, 8, false));
  EXPECT_EQ(transport.maxPacketSize(), 8u);
  const std::vector<std::uint8_t> nine(9, 1);
  // The two sizes just outside the range: 0 bytes, and one more than maxPacketSize.
  for (const auto& packet : {std::vector<std::uint8_t>{}, nine}) {
    auto sent = transport.send(packet);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "XCP packet does not fit into a CAN frame");
  }
  // The channel's own error has to reach the caller of the transport's send unchanged.
  channel.sendError = Error{ErrorCode::notOpen, "PCAN_USBBUS1 is not open"};
  const std::uint8_t one[] = {0xFF};
  EXPECT_EQ(transport.send(one).error().message, "PCAN_USBBUS1 is not open");
}

TEST(CanTransport, DeliversResponsesAndDtos) {
  FakeCanChannel channel;
  broker::ChannelBroker broker(channel);
  auto c = config(false, 8, false);
  c.dtoIds = {{0x7F1, false}, {0x1ABCDEF0, true}}; // the first equals resId
  CanTransport transport(broker, c);
  PacketLog log;
  transport.setSink(&log);
  ASSERT_TRUE(transport.start());
  ASSERT_TRUE(transport.start()); // already subscribed: nothing more

  hal::CanFrame response = canFrame(0x7F1, false, 2);
  response.data[0] = 0xFF;
  response.hostTimeNs = 11;
  response.deviceTimeNs = 22;
  hal::CanFrame dto = canFrame(0x1ABCDEF0, true, 8);
  dto.data[0] = 0x00;
  dto.data[5] = dto.data[6] = dto.data[7] = 0xCC; // the slave's fill bytes
  hal::CanFrame remote = canFrame(0x7F1, false, 8);
  remote.flags = hal::CanFlags::remote;
  const hal::CanFrame frames[] = {response, dto, remote, canFrame(0x7F1, false, 0), canFrame(0x7F1, true),
                                  canFrame(0x7F0)};
  channel.deliver(frames);
  // Two of the six frames become packets. The remote frame, the empty one, the extended one with
  // resId's number and the one on cmdId do not. The response matches both resId and the first DTO
  // identifier, yet arrives once.
  ASSERT_EQ(log.packets.size(), 2u);
  EXPECT_EQ(log.packets[0], (std::vector<std::uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(log.times[0].hostNs, 11u);
  EXPECT_EQ(log.times[0].deviceNs, 22u);
  EXPECT_EQ(log.packets[1].size(), 8u);
  // Fill bytes are not cut off: the sink gets all 8 bytes of the frame.
  EXPECT_EQ(log.packets[1][7], 0xCC);
  // The frame of length 0 on resId is no packet, and is counted as such.
  EXPECT_EQ(transport.statistics().emptyFrames, 1u);
  EXPECT_EQ(log.times[1].linkLosses, 0u);

  // An overrun is passed on, counted, and carried by the packets after it
  // as the loss it was.
  channel.event(hal::BusEvent{hal::BusEventKind::rxOverrun, 5, hal::BusState::errorActive, 1});
  channel.event(hal::BusEvent{hal::BusEventKind::stateChanged, 6, hal::BusState::warning, 0});
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0].kind, hal::BusEventKind::rxOverrun);
  EXPECT_EQ(transport.statistics().overruns, 1u);
  channel.deliver(response);
  ASSERT_EQ(log.packets.size(), 3u);
  EXPECT_EQ(log.times[2].linkLosses, 1u);
  // Back to two packets, so that the counts below show what stop, restart and the missing sink let
  // through.
  log.packets.pop_back();

  transport.stop();
  // Stopping twice is allowed, and the next frame must not reach the log.
  transport.stop();
  channel.deliver(response);
  EXPECT_EQ(log.packets.size(), 2u);
  ASSERT_TRUE(transport.start()); // subscribes again
  channel.deliver(response);
  EXPECT_EQ(log.packets.size(), 3u);

  // log is declared after transport and so destroyed before it; detaching it here also keeps the
  // transport from holding a pointer to a dead sink.
  transport.setSink(nullptr);
  channel.deliver(response); // dropped without a sink
  EXPECT_EQ(log.packets.size(), 3u);
}

} // namespace
} // namespace q7::xcp
