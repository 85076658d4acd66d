/*
 * Pins down the text form of CAN frames, the rules a frame must meet and the tables between length
 * and DLC. Tables of texts go through parseFrame, with the exact error message or the exact fields
 * expected, and accepted frames go back through formatFrame to show the one spelling it writes.
 * Frames built in code make the same trip in the other direction, after validateFrame has accepted
 * them.
 */
#include "platform/CanDevice.h"
#include "platform/CanFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace q7::hal {
namespace {

struct BadFrame {
  const char* text;
  const char* reason;
};

// Each text breaks a single rule, so the reason shows which check spoke. "800" has the three
// digits of a standard identifier but exceeds 0x7FF, and "FFFFFFFF" exceeds the 29 bits of an
// extended one.
TEST(ParseFrame, RejectsWithReason) {
  const BadFrame cases[] = {
      {"", "missing '#'"},
      {"123", "missing '#'"},
      {"1234#00", "identifier must have 3 (standard) or 8 (extended) hex digits"},
      {"#00", "identifier must have 3 (standard) or 8 (extended) hex digits"},
      {"12G#00", "identifier is not hexadecimal"},
      {"123##", "missing CAN FD flags nibble"},
      {"123##4", "invalid CAN FD flags nibble"},
      {"123#R9", "invalid remote frame length"},
      {"123#R12", "invalid remote frame length"},
      {"123#Rx", "invalid remote frame length"},
      {"123#1 122", "separator inside a byte"},
      {"123#112", "odd number of payload digits"},
      {"123#11.22.33.44.55.66.77.88.9", "odd number of payload digits"},
      {"123#00.11.22.33.44.55.66.77.88", "payload too long"},
      {"123#0g", "payload is not hexadecimal"},
      {"800#01", "CAN identifier out of range"},
      {"FFFFFFFF#01", "CAN identifier out of range"},
  };
  for (const auto& c : cases) {
    auto frame = parseFrame(c.text);
    ASSERT_FALSE(frame) << c.text;
    EXPECT_EQ(frame.error().code, ErrorCode::invalidArgument);
    // The whole message is compared, quoted input included, so rewording it breaks this test.
    EXPECT_EQ(frame.error().message, std::string("invalid CAN frame '") + c.text + "': " + c.reason);
  }
  std::string tooLongFd = "123##0";
  // 65 bytes are one more than a CAN FD frame can carry.
  for (int i = 0; i < 65; ++i) tooLongFd += "00";
  auto fd = parseFrame(tooLongFd);
  ASSERT_FALSE(fd);
  EXPECT_NE(fd.error().message.find("payload too long"), std::string::npos);
}

// The formatted text is kept apart from the input because the two differ where the input has
// separators, lower-case digits, a remote length of 0 or a payload that gets padded.
struct GoodFrame {
  const char* text;
  std::uint32_t id;
  std::uint8_t flags;
  std::uint8_t length;
  const char* formatted;
};

TEST(ParseFrame, AcceptsAndFormats) {
  // The digit after "##" holds the FD flags: 1 gives BRS and 3 gives BRS with ESI. Nine FD bytes
  // come back as twelve, the next length a DLC can express.
  const GoodFrame cases[] = {
      {"123#", 0x123, 0, 0, "123#"},
      {"123#112233", 0x123, 0, 3, "123#112233"},
      {"123#11.22 33", 0x123, 0, 3, "123#112233"},
      {"123# 1122.", 0x123, 0, 2, "123#1122"},
      {"1ABCDEF0#R", 0x1ABCDEF0, CanFlags::extended | CanFlags::remote, 0, "1ABCDEF0#R"},
      {"7E0#R8", 0x7E0, CanFlags::remote, 8, "7E0#R8"},
      {"7e0#r0", 0x7E0, CanFlags::remote, 0, "7E0#R"},
      {"123##3", 0x123, CanFlags::fd | CanFlags::brs | CanFlags::esi, 0, "123##3"},
      {"123##1AABB", 0x123, CanFlags::fd | CanFlags::brs, 2, "123##1AABB"},
      {"18DAF110##1aabb", 0x18DAF110, CanFlags::extended | CanFlags::fd | CanFlags::brs, 2,
       "18DAF110##1AABB"},
      {"123##0112233445566778899", 0x123, CanFlags::fd, 12, "123##0112233445566778899000000"},
      {"000#00", 0, 0, 1, "000#00"},
  };
  for (const auto& c : cases) {
    auto parsed = parseFrame(c.text);
    // The streamed error is evaluated only when the assertion fails, so a parsed frame is never
    // asked for its error.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    const CanFrame& frame = parsed.value();
    EXPECT_EQ(frame.id, c.id) << c.text;
    EXPECT_EQ(frame.flags, c.flags) << c.text;
    EXPECT_EQ(frame.length, c.length) << c.text;
    // The text carries no time, so the parser must leave this at 0.
    EXPECT_EQ(frame.hostTimeNs, 0u);
    EXPECT_EQ(formatFrame(frame), c.formatted) << c.text;
  }
}

TEST(ParseFrame, FdLengthRoundedUpWithZeros) {
  // The bytes are 0xFF so that the zeros filled in at positions 9 to 11 stand out from the
  // payload.
  std::string nine = "123##0";
  for (int i = 1; i <= 9; ++i) nine += "FF";
  auto frame = parseFrame(nine).value();
  EXPECT_EQ(frame.length, 12);
  EXPECT_EQ(frame.data[8], 0xFF);
  EXPECT_EQ(frame.data[9], 0);
  EXPECT_EQ(frame.data[11], 0);
  std::string fortyNine = "123##0";
  for (int i = 0; i < 49; ++i) fortyNine += "01";
  EXPECT_EQ(parseFrame(fortyNine).value().length, 64);
}

TEST(FormatFrame, RoundTripsEveryValidShape) {
  // The casts give the list a single element type: combining flags with | yields int, and a mixed
  // list would not compile.
  for (std::uint8_t flags : {std::uint8_t(0), CanFlags::extended, CanFlags::fd,
                             std::uint8_t(CanFlags::fd | CanFlags::brs | CanFlags::extended),
                             std::uint8_t(CanFlags::fd | CanFlags::esi)}) {
    for (std::size_t length : {0, 1, 8, 12, 48, 64}) {
      CanFrame frame;
      frame.flags = flags;
      // The highest identifier of each width, 29 or 11 bits, also shows that no upper bit is lost.
      frame.id = (flags & CanFlags::extended) ? 0x1FFFFFFF : 0x7FF;
      // Classic frames keep only the lengths 0, 1 and 8, which leaves 24 combinations.
      if (!(flags & CanFlags::fd) && length > 8) continue;
      frame.length = static_cast<std::uint8_t>(length);
      // Multiplying by the odd number 37 gives 64 different byte values, so swapped or repeated
      // bytes are noticed.
      for (std::size_t i = 0; i < length; ++i) frame.data[i] = static_cast<std::uint8_t>(i * 37 + 1);
      ASSERT_TRUE(validateFrame(frame));
      auto back = parseFrame(formatFrame(frame));
      ASSERT_TRUE(back) << formatFrame(frame);
      EXPECT_EQ(back.value().id, frame.id);
      EXPECT_EQ(back.value().flags, frame.flags);
      EXPECT_EQ(back.value().length, frame.length);
      EXPECT_EQ(back.value().data, frame.data);
    }
  }
}

// One frame is altered step by step, and each check relies on what the earlier ones left behind.
// The length returns to 8 before the remote flag is tried, for example, so that only the flag can
// be at fault.
TEST(ValidateFrame, Rules) {
  CanFrame frame;
  frame.flags = CanFlags::fd;
  frame.length = 12;
  EXPECT_TRUE(validateFrame(frame));
  frame.length = 13;
  EXPECT_EQ(validateFrame(frame).error().message, "invalid CAN FD payload length");
  frame.length = 8;
  frame.flags = CanFlags::fd | CanFlags::remote;
  EXPECT_EQ(validateFrame(frame).error().message, "CAN FD does not support remote frames");
  frame.flags = 0;
  frame.length = 9;
  EXPECT_EQ(validateFrame(frame).error().message, "CAN payload longer than classic 8 bytes");
  frame.length = 8;
  frame.flags = CanFlags::brs;
  EXPECT_EQ(validateFrame(frame).error().message, "BRS/ESI flags require a CAN FD frame");
  frame.flags = CanFlags::remote;
  EXPECT_TRUE(validateFrame(frame));
  frame.flags = 0;
  frame.id = 0x800;
  EXPECT_EQ(validateFrame(frame).error().message, "CAN identifier out of range");
}

// Lengths between two steps go up to the next one: 33 needs DLC 14 (48 bytes) and 49 needs DLC 15
// (64 bytes). Inputs beyond the tables are held at 64.
TEST(DlcTables, Conversions) {
  EXPECT_EQ(dlcToLength(15), 64);
  EXPECT_EQ(dlcToLength(200), 64);
  EXPECT_EQ(dlcToLength(9), 12);
  EXPECT_EQ(lengthToDlc(49), 15);
  EXPECT_EQ(lengthToDlc(33), 14);
  EXPECT_EQ(lengthToDlc(9), 9);
  EXPECT_EQ(lengthToDlc(8), 8);
  EXPECT_EQ(roundUpFdLength(65), 64u);
  EXPECT_EQ(roundUpFdLength(9), 12u);
  EXPECT_EQ(roundUpFdLength(25), 32u);
  // The round trip holds only from the DLC side; length 9 maps to DLC 9, which stands for 12
  // bytes.
  for (std::uint8_t dlc = 0; dlc < 16; ++dlc) EXPECT_EQ(lengthToDlc(dlcToLength(dlc)), dlc);
}

TEST(DeviceRecords, Defaults) {
  CanChannelConfig config;
  EXPECT_EQ(config.maxBatch, 64u);
  EXPECT_EQ(config.sendTimeoutMs, 20u);
  EXPECT_FALSE(config.nominal);
  // The number itself is pinned, so reordering the kinds in a way that changes it fails here.
  EXPECT_EQ(static_cast<int>(BusEventKind::deviceError), 3);
}

} // namespace
} // namespace q7::hal
