/*
 * Checks the serial framing from both ends: frameOf builds a whole frame with its two zero
 * delimiters, unframe strips them and decodes the body, and feed runs raw line bytes through a
 * SerialFrameReceiver. A packet goes out with its CRC-16 appended, low byte first, and its zero
 * bytes stuffed away, so that a zero on the line marks a frame's edge. The receiver tests mix
 * frames with other bytes and check that non-zero bytes outside a valid frame end up in text(),
 * and that rejected, abandoned or overlong frames count in malformed().
 */
#include "xcp/SerialFrame.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace q7::xcp {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector frameOf(const ByteVector& packet) {
  ByteVector out;
  appendSerialFrame(out, packet);
  return out;
}

// The bytes between the delimiters, decoded; empty when rejected.
std::optional<ByteVector> unframe(ByteVector frame) {
  EXPECT_GE(frame.size(), 2u);
  EXPECT_EQ(frame.front(), 0);
  EXPECT_EQ(frame.back(), 0);
  ByteVector body(frame.begin() + 1, frame.end() - 1);
  // Decoding works in place and returns the packet's length without the CRC, hence the resize
  // below.
  auto n = decodeSerialFrame(body);
  if (!n) return std::nullopt;
  body.resize(*n);
  return body;
}

struct Collected {
  std::vector<ByteVector> packets;
};

Collected feed(SerialFrameReceiver& receiver, const ByteVector& bytes) {
  Collected c;
  receiver.feed(bytes, [&](Bytes p) { c.packets.emplace_back(p.begin(), p.end()); });
  return c;
}

TEST(SerialFrameTest, CrcIsCcittFalse) {
  const std::string check = "123456789";
  EXPECT_EQ(crc16CcittFalse(Bytes(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0x29B1);
  EXPECT_EQ(crc16CcittFalse({}), 0xFFFF);
}

// {FF 00} has the CRC 0x1EF0, so FF 00 F0 1E is stuffed. Code 02 covers FF and stands for the zero
// after it, code 03 covers F0 1E and ends the body.
TEST(SerialFrameTest, KnownFramesOnTheLine) {
  EXPECT_EQ(frameOf({0xFF, 0x00}), (ByteVector{0x00, 0x02, 0xFF, 0x03, 0xF0, 0x1E, 0x00}));
  // The CRC's low byte is zero here: the zero is stuffed like any other.
  EXPECT_EQ(frameOf({0xFF}), (ByteVector{0x00, 0x02, 0xFF, 0x02, 0xFF, 0x00}));
  EXPECT_EQ(unframe({0x00, 0x02, 0xFF, 0x02, 0xFF, 0x00}), ByteVector{0xFF});
}

TEST(SerialFrameTest, RoundTripsAcrossGroupBoundaries) {
  std::mt19937 random(7);
  struct Case {
    std::size_t size;
    int pattern; // 0 all non-zero, 1 all zero, 2 random, 3 zero at 253 and 254
  };
  // A group holds at most 254 non-zero bytes, and the two CRC bytes are stuffed along with the
  // packet. Sizes 252 to 255 therefore end just before, on and just past a full group, and 508 is
  // two groups' worth. Pattern 3 puts a zero right after 253 non-zero bytes and another behind it,
  // which makes an empty group.
  const Case cases[] = {{1, 0},   {1, 1},   {2, 2},   {252, 0}, {253, 0}, {254, 0},  {255, 0},
                        {256, 3}, {300, 1}, {508, 0}, {600, 2}, {1000, 3}, {65000, 2}};
  for (const Case& c : cases) {
    ByteVector packet(c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      switch (c.pattern) {
      case 0: packet[i] = static_cast<std::uint8_t>(1 + i % 255); break;
      case 1: packet[i] = 0; break;
      case 2: packet[i] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()); break;
      default: packet[i] = (i == 253 || i == 254) ? 0 : 0x5A; break;
      }
    }
    ByteVector frame = frameOf(packet);
    SCOPED_TRACE("size " + std::to_string(c.size) + " pattern " + std::to_string(c.pattern));
    EXPECT_LE(frame.size(), serialFrameSize(c.size));
    EXPECT_EQ(std::count(frame.begin() + 1, frame.end() - 1, 0), 0);
    // The first 254 bytes hold no zero here, so the first group is full and its code is 0xFF.
    if (c.pattern == 0 && c.size >= 254) {
      EXPECT_EQ(frame[1], 0xFF);
    }
    EXPECT_EQ(unframe(frame), packet);
  }
}

TEST(SerialFrameTest, DecodeRejectsDamagedFramesAndKeepsTheirBytes) {
  ByteVector good = frameOf({0x11, 0x22, 0x33});
  ByteVector badCrc(good.begin() + 1, good.end() - 1);
  badCrc[2] ^= 0x01;
  // A rejected body must come back unchanged although decoding is in place: the receiver hands
  // those bytes on as text.
  const ByteVector kept = badCrc;
  EXPECT_FALSE(decodeSerialFrame(badCrc));
  EXPECT_EQ(badCrc, kept);

  const std::vector<ByteVector> malformed = {
      {0x05, 0x01, 0x02},       // group runs past the end
      {0x02, 0xFF},             // one byte: no room for a CRC
      {0x03, 0xFF, 0xFF, 0x00}, // zero code byte
  };
  for (ByteVector body : malformed) EXPECT_FALSE(decodeSerialFrame(body));
}

TEST(SerialFrameTest, ReceiverDeliversPacketsThenTheTextOfTheRead) {
  SerialFrameReceiver receiver;
  ByteVector line = {'a', 'b'};
  ByteVector frame = frameOf({0xFF, 0x00});
  line.insert(line.end(), frame.begin(), frame.end());
  // The run of zeros after the text makes empty frames, which are neither packets nor text nor
  // malformed.
  line.insert(line.end(), {'c', 'd', 0x00, 0x00, 0x00});
  Collected c = feed(receiver, line);
  ASSERT_EQ(c.packets.size(), 1u);
  EXPECT_EQ(c.packets[0], (ByteVector{0xFF, 0x00}));
  EXPECT_EQ(receiver.text(), "abcd");
  EXPECT_EQ(receiver.malformed(), 0u);
}

TEST(SerialFrameTest, RejectedFrameBecomesTextAndItsClosingZeroOpensTheNext) {
  SerialFrameReceiver receiver;
  ByteVector bad = frameOf({0x01, 0x02});
  // Index 3 is the packet's second byte, after the delimiter, the code byte and 0x01: 0x02 becomes
  // 0x42 and the CRC no longer fits.
  bad[3] ^= 0x40;
  ByteVector good = frameOf({0xFD, 0x07});
  ByteVector line = bad;
  line.insert(line.end(), good.begin() + 1, good.end()); // no second opening zero
  Collected c = feed(receiver, line);
  ASSERT_EQ(c.packets.size(), 1u);
  EXPECT_EQ(c.packets[0], (ByteVector{0xFD, 0x07}));
  EXPECT_EQ(receiver.text(), std::string(bad.begin() + 1, bad.end() - 1));
  EXPECT_EQ(receiver.malformed(), 1u);
}

TEST(SerialFrameTest, AbandonedAndOverlongFramesBecomeText) {
  SerialFrameReceiver receiver;
  feed(receiver, {0x00, 0x02, 0xFF});
  EXPECT_TRUE(receiver.inFrame());
  EXPECT_TRUE(receiver.text().empty());
  receiver.abandonFrame();
  EXPECT_FALSE(receiver.inFrame());
  EXPECT_EQ(receiver.text(), "\x02\xFF");
  // Cleared so that the size checked at the end is the flood's alone.
  receiver.text().clear();
  ByteVector next = frameOf({0xFF});
  EXPECT_EQ(feed(receiver, next).packets.size(), 1u);

  // An opening zero, then one byte more than a frame may hold, with no closing zero: the receiver
  // has to give up by itself.
  ByteVector flood(1 + kSerialFrameCapacity + 1, 'x');
  flood[0] = 0;
  EXPECT_TRUE(feed(receiver, flood).packets.empty());
  EXPECT_FALSE(receiver.inFrame());
  EXPECT_EQ(receiver.text().size(), kSerialFrameCapacity + 1);
  EXPECT_EQ(receiver.malformed(), 2u);
}

} // namespace
} // namespace q7::xcp
