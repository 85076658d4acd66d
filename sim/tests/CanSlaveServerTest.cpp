/*
 * Checks the CAN side of the simulator against a fake channel: which packet sizes start accepts,
 * how a response becomes a frame, and which received frames count as commands. Commands travel
 * from channel.deliver to the callback given to start, responses from send to the frames the
 * channel recorded. Each configuration comes from canConfig, which leaves the identifiers at the
 * SlaveConfig defaults, 0x7F0 for commands and 0x7F1 for responses, unless a test sets others.
 */
#include "sim/CanSlaveServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeCanChannel.h"

namespace q7::sim {
namespace {

using q7::test::canFrame;
using q7::test::FakeCanChannel;

// maxDto follows maxCto, so a test that needs the two to differ overwrites maxDto afterwards.
SlaveConfig canConfig(bool fd, std::uint8_t maxCto, bool pad) {
  SlaveConfig config;
  config.fd = fd;
  config.maxCto = maxCto;
  config.maxDto = maxCto;
  config.pad = pad;
  return config;
}

TEST(CanSlaveServer, RefusesPacketsThatDoNotFitAFrame) {
  struct Case {
    bool fd;
    std::uint8_t maxCto;
    std::uint16_t maxDto;
    bool pad;
    const char* error; // null: accepted
  };
  // The message names the size that does not fit: with 8 and 9 on CAN it is the 9 of MAX_DTO, as
  // MAX_CTO passes. A size of 10 is refused only with pad, because a padded frame must be exactly
  // MAX_CTO bytes long.
  const Case cases[] = {
      {false, 8, 8, true, nullptr},
      {true, 64, 64, false, nullptr},
      {true, 12, 12, true, nullptr},
      {true, 10, 10, false, nullptr}, // without --pad, frames are rounded up to 12
      {false, 16, 16, false, "MAX_CTO/MAX_DTO 16 does not fit a CAN frame (at most 8 bytes, 64 with --fd)"},
      {false, 8, 9, false, "MAX_CTO/MAX_DTO 9 does not fit a CAN frame (at most 8 bytes, 64 with --fd)"},
      {true, 255, 255, false, "MAX_CTO/MAX_DTO 255 does not fit a CAN frame (at most 8 bytes, 64 with --fd)"},
      {true, 10, 10, true, "--pad: MAX_CTO 10 is no CAN FD frame length (8, 12, 16, 20, 24, 32, 48 or 64)"},
  };
  for (const auto& c : cases) {
    SlaveConfig config = canConfig(c.fd, c.maxCto, c.pad);
    config.maxDto = c.maxDto;
    FakeCanChannel channel;
    CanSlaveServer server(channel, config);
    auto started = server.start([](const std::uint8_t*, std::size_t) {});
    if (c.error == nullptr) {
      EXPECT_TRUE(started) << int{c.maxCto};
      EXPECT_TRUE(channel.isOpen());
      continue;
    }
    ASSERT_FALSE(started) << int{c.maxCto};
    EXPECT_EQ(started.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(started.error().message, c.error);
    EXPECT_FALSE(channel.isOpen()) << "refused before the channel opens";
  }
}

TEST(CanSlaveServer, ResponseFrames) {
  struct Case {
    bool fd;
    std::uint8_t maxCto;
    bool pad;
    std::size_t packet;
    std::size_t frame;
  };
  // Without pad a frame is as short as the format allows: 9 bytes need the 12-byte CAN FD frame, 8
  // bytes fit exactly. With pad the length is maxCto whatever the packet holds.
  const Case cases[] = {{false, 8, false, 3, 3}, {false, 8, true, 1, 8}, {true, 64, false, 9, 12},
                        {true, 64, false, 8, 8}, {true, 64, true, 2, 64}};
  for (const auto& c : cases) {
    FakeCanChannel channel;
    SlaveConfig config = canConfig(c.fd, c.maxCto, c.pad);
    config.resId = 0x18DA00F1;
    config.resExtended = true;
    CanSlaveServer server(channel, config);
    ASSERT_TRUE(server.start([](const std::uint8_t*, std::size_t) {}));
    std::vector<std::uint8_t> packet(c.packet, 0x11);
    packet[0] = 0xFF;
    ASSERT_TRUE(server.send(packet.data(), packet.size()));
    const auto frame = channel.sent().at(0);
    EXPECT_EQ(frame.id, 0x18DA00F1u);
    EXPECT_EQ(frame.length, c.frame) << c.packet;
    EXPECT_EQ(frame.flags, c.fd ? hal::CanFlags::extended | hal::CanFlags::fd | hal::CanFlags::brs
                                : hal::CanFlags::extended);
    // Starts at the end of the packet, not of the frame, so it covers the fill bytes and the
    // unused rest of the data array: bytes 9 to 63 for the 9-byte packet.
    for (std::size_t i = c.packet; i < 64; ++i) ASSERT_EQ(frame.data[i], 0) << i;
  }
  FakeCanChannel channel;
  CanSlaveServer server(channel, canConfig(false, 8, false));
  // The channel refuses the frame, and send has to pass that on as false.
  channel.sendError = Error{ErrorCode::notOpen, "PCAN_USBBUS1 is not open"};
  const std::uint8_t positive[] = {0xFF};
  EXPECT_FALSE(server.send(positive, 1));
}

TEST(CanSlaveServer, TakesOnlyCommandFrames) {
  FakeCanChannel channel;
  SlaveConfig config = canConfig(false, 8, false);
  CanSlaveServer server(channel, config);
  std::vector<std::vector<std::uint8_t>> packets;
  // The callback copies the bytes into packets, which it holds by reference. As packets is
  // destroyed before server, no frame may be delivered after the test body ends.
  ASSERT_TRUE(server.start([&](const std::uint8_t* data, std::size_t n) { packets.emplace_back(data, data + n); }));
  hal::CanFrame connect = canFrame(0x7F0, false, 2);
  connect.data[0] = 0xFF;
  hal::CanFrame remote = canFrame(0x7F0, false, 8);
  remote.flags = hal::CanFlags::remote;
  const hal::CanFrame frames[] = {connect, canFrame(0x7F0, true, 2), canFrame(0x7F0, false, 0), remote,
                                  canFrame(0x7F1, false, 2)};
  channel.deliver(frames);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (std::vector<std::uint8_t>{0xFF, 0x00}));
  server.stop();
  EXPECT_FALSE(channel.isOpen());
}

} // namespace
} // namespace q7::sim
