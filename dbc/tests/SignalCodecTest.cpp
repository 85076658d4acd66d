/*
 * Checks how a Signal moves between frame bytes, raw bits and physical values, on records built by
 * hand without the parser. rawBits and insertRaw read and write the bits in a payload, decode goes
 * on from the raw bits to a physical value, and toRaw turns a physical value into the bits that
 * insertRaw takes. Message adds the question whether a signal is present in a given frame, which
 * depends on the frame's length and on the multiplexor. Each test builds its own signals and
 * frames, so the tests can run in any order.
 */
#include "dbc/Message.h"
#include "dbc/Signal.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace q7::dbc {
namespace {

// Fields not set here keep their defaults: with factor 1 the physical value equals the raw number,
// and a range of 0 to 0 counts as not given.
Signal makeSignal(std::uint16_t startBit, std::uint16_t length, bool motorola,
                  ValueType type = ValueType::Unsigned) {
  Signal signal;
  signal.name = "S";
  signal.startBit = startBit;
  signal.length = length;
  signal.motorola = motorola;
  signal.valueType = type;
  return signal;
}

TEST(SignalCodec, DefaultsOfFreshRecords) {
  const Signal signal;
  EXPECT_EQ(signal.length, 1);
  EXPECT_EQ(signal.factor, 1.0);
  EXPECT_FALSE(signal.motorola);
  EXPECT_EQ(signal.valueType, ValueType::Unsigned);
  EXPECT_EQ(signal.minimum, 0.0);
  EXPECT_EQ(signal.maximum, 0.0);
  const Message message;
  EXPECT_EQ(message.size, 8);
  EXPECT_FALSE(message.cycleTimeMs);
}

TEST(SignalCodec, ReadsIntelAndMotorolaBits) {
  const std::array<std::uint8_t, 3> payload{0x12, 0x34, 0x56};
  EXPECT_EQ(makeSignal(7, 16, true).rawBits(payload), 0x1234u);
  EXPECT_EQ(makeSignal(0, 16, false).rawBits(payload), 0x3412u);
  // A Motorola start bit is the highest bit of the value. Bit 12 is bit 4 of byte 1, so the walk
  // takes 10100 from 0x34, then the upper seven bits 0101011 from 0x56: 101000101011 is 0xA2B, or
  // 2603. Read as signed, the top bit counts, giving 2603 - 4096 = -1493.
  const Signal twelve = makeSignal(12, 12, true);
  EXPECT_EQ(twelve.rawBits(payload), 0xA2Bu);
  EXPECT_EQ(twelve.decode(payload), 2603.0);
  EXPECT_EQ(makeSignal(12, 12, true, ValueType::Signed).decode(payload), -1493.0);
  // Intel across a byte boundary at an odd position: bits 4..15 = 0x341 >> ...
  EXPECT_EQ(makeSignal(4, 8, false).rawBits(payload), 0x41u);
}

TEST(SignalCodec, BytesNeeded) {
  struct Case {
    std::uint16_t start, length;
    bool motorola;
    std::size_t bytes;
  };
  // Intel signals count up from the start bit: 60|8 ends at bit 67, in the ninth byte. Motorola
  // signals count down inside a byte and then go on at bit 7 of the next: 511|8 ends at bit 504
  // and stays in byte 63.
  const Case cases[] = {
      {12, 12, true, 3}, {4, 12, false, 2}, {511, 8, true, 64}, {7, 16, true, 2},
      {0, 64, false, 8}, {60, 8, false, 9}, {511, 1, false, 64}, {0, 1, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeSignal(c.start, c.length, c.motorola).bytesNeeded(), c.bytes)
        << c.start << "|" << c.length << (c.motorola ? "@0" : "@1");
  }
  // addByteSpan raises the running maximum and never lowers it, so one variable can collect the
  // need of several signals. A length of 0 needs nothing.
  std::size_t bytes = 5;
  addByteSpan(0, 8, false, bytes);
  EXPECT_EQ(bytes, 5u);
  addByteSpan(0, 0, true, bytes);
  EXPECT_EQ(bytes, 5u);
  addByteSpan(63, 2, true, bytes); // walks 63, 62 within byte 7
  EXPECT_EQ(bytes, 8u);
}

TEST(SignalCodec, ShortFramesReadZerosAndHideSignals) {
  const std::array<std::uint8_t, 1> payload{0xFF};
  const Signal signal = makeSignal(0, 16, false);
  EXPECT_EQ(signal.rawBits(payload), 0xFFu); // byte 1 missing: its bits read 0
  Message message;
  message.signals.push_back(signal);
  // Reading fills missing bytes with zeros, but presence is stricter: a signal that needs 2 bytes
  // is absent from a 1-byte frame.
  EXPECT_FALSE(message.signalPresent(message.signals[0], payload));
  const std::array<std::uint8_t, 2> full{0xFF, 0x01};
  EXPECT_TRUE(message.signalPresent(message.signals[0], full));
}

TEST(SignalCodec, InsertTouchesOnlyTheSignalsBits) {
  for (bool motorola : {false, true}) {
    std::array<std::uint8_t, 8> frame{};
    frame.fill(0xFF);
    const Signal signal = makeSignal(motorola ? 13 : 3, 11, motorola);
    // Writing 0 into a frame of ones clears exactly the bits the signal owns, so the cleared bits
    // must match signalBitMask one by one. Both layouts cross a byte boundary: Intel covers bits 3
    // to 13, Motorola 13 to 8 and then 23 to 19.
    signal.insertRaw(0, frame);
    const SignalBitMask mask = signalBitMask(signal);
    for (unsigned bit = 0; bit < 64; ++bit) {
      const bool inSignal = (mask[bit / 32] >> (bit % 32)) & 1u;
      EXPECT_EQ(((frame[bit / 8] >> (bit % 8)) & 1) == 0, inSignal) << "bit " << bit;
    }
  }
  // Bits beyond a 4-byte frame are skipped, the rest written.
  std::array<std::uint8_t, 4> shortFrame{};
  // Bits 24 to 39 are wanted but the frame ends at 31: the low byte 0xCD fits and 0xAB has no
  // place.
  makeSignal(24, 16, false).insertRaw(0xABCD, shortFrame);
  EXPECT_EQ(shortFrame[3], 0xCD);
}

TEST(SignalCodec, InsertThenReadRoundTrips) {
  // The fixed seed gives the same 2000 cases on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const bool motorola = random() & 1;
    const auto length = static_cast<std::uint16_t>(1 + random() % 64);
    const auto start = static_cast<std::uint16_t>(random() % 512);
    Signal signal = makeSignal(start, length, motorola);
    if (signal.bytesNeeded() > 64) continue;
    std::array<std::uint8_t, 64> frame{};
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    const std::array<std::uint8_t, 64> before = frame;
    // Shifting a 64-bit number by 64 is undefined, so the full length needs its own mask. The raw
    // value is deliberately not masked before insertRaw, which must drop the excess bits itself.
    const std::uint64_t mask = length == 64 ? ~0ull : (1ull << length) - 1;
    const std::uint64_t raw = random();
    signal.insertRaw(raw, frame);
    ASSERT_EQ(signal.rawBits(frame), raw & mask) << start << "|" << length << motorola;
    // Writing the old value back restores the frame exactly.
    signal.insertRaw(signal.rawBits(before), frame);
    ASSERT_EQ(frame, before);
  }
}

TEST(SignalCodec, DecodesByValueType) {
  std::array<std::uint8_t, 8> frame{};
  const Signal single = makeSignal(0, 32, false, ValueType::Float);
  single.insertRaw(0x3F800000u, frame);
  EXPECT_EQ(single.decode(frame), 1.0);
  const Signal twice = makeSignal(0, 64, false, ValueType::Double);
  twice.insertRaw(std::bit_cast<std::uint64_t>(-2.5), frame);
  EXPECT_EQ(twice.decode(frame), -2.5);
  frame.fill(0xFF);
  EXPECT_EQ(makeSignal(0, 64, false, ValueType::Signed).decode(frame), -1.0);
  // A double cannot hold 2^64 - 1; the decoded value and the literal both round to 2^64.
  EXPECT_EQ(makeSignal(0, 64, false).decode(frame), 18446744073709551615.0);
  // A signed signal of one bit has only the sign bit, so a set bit means -1.
  EXPECT_EQ(makeSignal(3, 1, false, ValueType::Signed).decode(frame), -1.0);
}

TEST(SignalCodec, Ranges) {
  Signal given = makeSignal(0, 8, false);
  given.minimum = -5;
  given.maximum = 5;
  EXPECT_EQ(given.physicalRange(), std::make_pair(-5.0, 5.0));
  given.minimum = 7; // kept as given, not reordered
  EXPECT_EQ(given.physicalRange(), std::make_pair(7.0, 5.0));

  // With no range given it is worked out from the raw range 0 to 255. The factor -2 turns the ends
  // into 0 and -510, which are then put in ascending order.
  Signal scaled = makeSignal(0, 8, false);
  scaled.factor = -2;
  EXPECT_EQ(scaled.physicalRange(), std::make_pair(-510.0, 0.0));

  EXPECT_EQ(makeSignal(0, 12, false, ValueType::Signed).rawRange(), std::make_pair(-2048.0, 2047.0));
  EXPECT_EQ(makeSignal(0, 32, false, ValueType::Float).rawRange().second, 3.4028234663852886e38);
  EXPECT_EQ(makeSignal(0, 64, false, ValueType::Double).rawRange().first, -1.7976931348623157e308);
  EXPECT_EQ(makeSignal(0, 64, false).rawRange().second, 18446744073709551615.0);
}

TEST(SignalCodec, ToRawRoundsAndClamps) {
  Signal byte = makeSignal(0, 8, false);
  byte.factor = 0.5;
  byte.offset = -10;
  // (20.25 + 10) / 0.5 is 60.5, which rounds up to 61. Results outside 0 to 255 take the nearest
  // end, and NaN, which has no nearest end, becomes 0.
  EXPECT_EQ(byte.toRaw(20.25), 61u);
  EXPECT_EQ(byte.toRaw(1000), 255u);
  EXPECT_EQ(byte.toRaw(-50), 0u);
  EXPECT_EQ(byte.toRaw(std::nan("")), 0u);
  EXPECT_EQ(byte.toRaw(std::numeric_limits<double>::infinity()), 255u);

  Signal signedByte = makeSignal(0, 8, false, ValueType::Signed);
  EXPECT_EQ(signedByte.toRaw(-200), 0x80u);
  EXPECT_EQ(signedByte.toRaw(200), 0x7Fu);
  EXPECT_EQ(signedByte.toRaw(-2.5), 0xFDu); // halfway away from zero: -3
  EXPECT_EQ(signedByte.toRaw(-std::numeric_limits<double>::infinity()), 0x80u);

  // Lengths that double precision cannot hold at the top still clamp exactly.
  EXPECT_EQ(makeSignal(0, 64, false).toRaw(1e30), ~0ull);
  EXPECT_EQ(makeSignal(0, 60, false).toRaw(1e30), (1ull << 60) - 1);
  EXPECT_EQ(makeSignal(0, 64, false, ValueType::Signed).toRaw(1e30), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(makeSignal(0, 64, false, ValueType::Signed).toRaw(-1e30), 0x8000000000000000ull);
  EXPECT_EQ(makeSignal(0, 64, false, ValueType::Signed).toRaw(-1), ~0ull);
  // One signed bit holds -1 and 0, so 5 is clamped to 0.
  EXPECT_EQ(makeSignal(0, 1, false, ValueType::Signed).toRaw(5), 0u);

  Signal zero = makeSignal(0, 16, false);
  zero.factor = 0;
  // A factor of 0 has no inverse; the answer is 0 instead of the result of a division.
  EXPECT_EQ(zero.toRaw(123), 0u);
  Signal zeroFloat = makeSignal(0, 32, false, ValueType::Float);
  zeroFloat.factor = 0;
  EXPECT_EQ(zeroFloat.toRaw(123), 0u); // the bits of 0.0
}

TEST(SignalCodec, ToRawOfFloatsGivesTheirBitPatterns) {
  const Signal single = makeSignal(0, 32, false, ValueType::Float);
  EXPECT_EQ(single.toRaw(1.0), 0x3F800000u);
  EXPECT_EQ(single.toRaw(1e300), 0x7F800000u); // beyond the single range: infinity
  EXPECT_EQ(single.toRaw(-1e300), 0xFF800000u);
  // This value lies slightly above the largest float but still rounds to it, whereas 1e300 turns
  // into infinity. Unlike integer signals, floats are not clamped to their largest finite value.
  EXPECT_EQ(single.toRaw(3.4028235e38), std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max()));
  // Only the fact of being NaN is checked, since NaN has many bit patterns.
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(single.toRaw(std::nan(""))))));
  const Signal twice = makeSignal(0, 64, false, ValueType::Double);
  EXPECT_EQ(twice.toRaw(-2.5), std::bit_cast<std::uint64_t>(-2.5));
}

TEST(SignalCodec, MultiplexedSignalsArePresentOnlyOnTheirPage) {
  Message message;
  Signal mux = makeSignal(0, 8, false);
  mux.muxKind = MuxKind::Multiplexor;
  Signal plain = makeSignal(8, 8, false);
  Signal page3 = makeSignal(16, 8, false);
  page3.muxKind = MuxKind::Multiplexed;
  page3.muxValue = 3;
  // The multiplexor is byte 0 of the frame, so frame[0] selects the page; plain signals and the
  // multiplexor itself are present on any page.
  message.signals = {mux, plain, page3};
  std::array<std::uint8_t, 8> frame{};
  frame[0] = 3;
  EXPECT_TRUE(message.signalPresent(message.signals[2], frame));
  EXPECT_TRUE(message.signalPresent(message.signals[0], frame));
  frame[0] = 4;
  EXPECT_FALSE(message.signalPresent(message.signals[2], frame));
  EXPECT_TRUE(message.signalPresent(message.signals[1], frame));

  Message withoutMultiplexor;
  withoutMultiplexor.signals = {plain, page3};
  EXPECT_EQ(withoutMultiplexor.multiplexorIndex(), -1);
  frame[0] = 3;
  // Byte 0 holds 3 again, but with no multiplexor to read it the page is unknown, and the signal
  // counts as absent.
  EXPECT_FALSE(withoutMultiplexor.signalPresent(withoutMultiplexor.signals[1], frame));
}

} // namespace
} // namespace q7::dbc
