/*
 * Checks the bytes of XCP command packets against literal expected values, so a shifted field or a
 * swapped byte order fails with the command's name. The encoders return a Cto, a fixed buffer plus
 * a length, and the two helpers below examine its used part and the rest separately. DOWNLOAD has
 * its own test because it returns a result that can fail. The last tests cover the integer and hex
 * helpers on plain buffers.
 */
#include "xcp/PacketCodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace q7::xcp;

namespace {

// Cuts the buffer at length, so comparing the result with a literal vector checks the length as
// well as the contents.
std::vector<std::uint8_t> bytesOf(const Cto& cto) { return {cto.data.begin(), cto.data.begin() + cto.length}; }

// Looks at what bytesOf leaves out: a leftover byte behind length would not show in the comparison
// of the used bytes.
bool tailIsZero(const Cto& cto) {
  for (std::size_t i = cto.length; i < cto.data.size(); ++i)
    if (cto.data[i] != 0) return false;
  return true;
}

struct EncoderCase {
  const char* name;
  Cto intel;
  Cto motorola;
  std::vector<std::uint8_t> intelBytes;
  std::vector<std::uint8_t> motorolaBytes;
};

} // namespace

TEST(PacketCodec, EveryEncoderInBothByteOrders) {
  // The four address bytes all differ, so any wrong order shows. The 0x01 is a single byte and
  // stays at offset 3 in both orders.
  const Address addr{0x12345678, 0x01};
  const std::vector<EncoderCase> cases = {
      {"CONNECT", encodeConnect(1), encodeConnect(1), {0xFF, 0x01}, {0xFF, 0x01}},
      {"DISCONNECT", encodeDisconnect(), encodeDisconnect(), {0xFE}, {0xFE}},
      {"GET_STATUS", encodeGetStatus(), encodeGetStatus(), {0xFD}, {0xFD}},
      {"SYNCH", encodeSynch(), encodeSynch(), {0xFC}, {0xFC}},
      {"GET_COMM_MODE_INFO", encodeGetCommModeInfo(), encodeGetCommModeInfo(), {0xFB}, {0xFB}},
      {"SET_MTA", encodeSetMta(addr, false), encodeSetMta(addr, true),
       {0xF6, 0, 0, 0x01, 0x78, 0x56, 0x34, 0x12}, {0xF6, 0, 0, 0x01, 0x12, 0x34, 0x56, 0x78}},
      {"UPLOAD", encodeUpload(7), encodeUpload(7), {0xF5, 7}, {0xF5, 7}},
      {"SHORT_UPLOAD", encodeShortUpload(4, addr, false), encodeShortUpload(4, addr, true),
       {0xF4, 4, 0, 0x01, 0x78, 0x56, 0x34, 0x12}, {0xF4, 4, 0, 0x01, 0x12, 0x34, 0x56, 0x78}},
      {"GET_DAQ_PROCESSOR_INFO", encodeGetDaqProcessorInfo(), encodeGetDaqProcessorInfo(), {0xDA}, {0xDA}},
      {"GET_DAQ_RESOLUTION_INFO", encodeGetDaqResolutionInfo(), encodeGetDaqResolutionInfo(), {0xD9}, {0xD9}},
      {"GET_DAQ_EVENT_INFO", encodeGetDaqEventInfo(0x0102, false), encodeGetDaqEventInfo(0x0102, true),
       {0xD7, 0, 0x02, 0x01}, {0xD7, 0, 0x01, 0x02}},
      {"GET_DAQ_CLOCK", encodeGetDaqClock(), encodeGetDaqClock(), {0xDC}, {0xDC}},
      {"FREE_DAQ", encodeFreeDaq(), encodeFreeDaq(), {0xD6}, {0xD6}},
      {"ALLOC_DAQ", encodeAllocDaq(0x0203, false), encodeAllocDaq(0x0203, true), {0xD5, 0, 0x03, 0x02},
       {0xD5, 0, 0x02, 0x03}},
      {"ALLOC_ODT", encodeAllocOdt(0x0102, 9, false), encodeAllocOdt(0x0102, 9, true), {0xD4, 0, 0x02, 0x01, 9},
       {0xD4, 0, 0x01, 0x02, 9}},
      {"ALLOC_ODT_ENTRY", encodeAllocOdtEntry(0x0102, 3, 4, false), encodeAllocOdtEntry(0x0102, 3, 4, true),
       {0xD3, 0, 0x02, 0x01, 3, 4}, {0xD3, 0, 0x01, 0x02, 3, 4}},
      {"SET_DAQ_PTR", encodeSetDaqPtr(0x0102, 5, 6, false), encodeSetDaqPtr(0x0102, 5, 6, true),
       {0xE2, 0, 0x02, 0x01, 5, 6}, {0xE2, 0, 0x01, 0x02, 5, 6}},
      {"WRITE_DAQ", encodeWriteDaq(0xFF, 4, addr, false), encodeWriteDaq(0xFF, 4, addr, true),
       {0xE1, 0xFF, 4, 0x01, 0x78, 0x56, 0x34, 0x12}, {0xE1, 0xFF, 4, 0x01, 0x12, 0x34, 0x56, 0x78}},
      {"SET_DAQ_LIST_MODE", encodeSetDaqListMode(0x10, 1, 2, 1, 0, false), encodeSetDaqListMode(0x10, 1, 2, 1, 0, true),
       {0xE0, 0x10, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xE0, 0x10, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00}},
      {"START_STOP_DAQ_LIST", encodeStartStopDaqList(2, 0x0304, false), encodeStartStopDaqList(2, 0x0304, true),
       {0xDE, 2, 0x04, 0x03}, {0xDE, 2, 0x03, 0x04}},
      {"START_STOP_SYNCH", encodeStartStopSynch(1), encodeStartStopSynch(1), {0xDD, 1}, {0xDD, 1}},
  };
  for (const auto& c : cases) {
    // All rows share the checks below; the trace tells which command failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesOf(c.intel), c.intelBytes);
    EXPECT_EQ(bytesOf(c.motorola), c.motorolaBytes);
    EXPECT_TRUE(tailIsZero(c.intel));
    EXPECT_TRUE(tailIsZero(c.motorola));
  }
}

TEST(PacketCodec, DownloadLayoutAndLimits) {
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7};

  auto three = encodeDownload(std::span(data).first(3), 1, 8);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(bytesOf(three.value()), (std::vector<std::uint8_t>{0xF0, 3, 1, 2, 3}));
  EXPECT_TRUE(tailIsZero(three.value()));

  // Two header bytes plus six data bytes fill the limit of 8 exactly; the seventh byte below would
  // make 9 and is refused.
  auto six = encodeDownload(std::span(data).first(6), 1, 8);
  ASSERT_TRUE(six.ok());
  EXPECT_EQ(six.value().length, 8);

  auto seven = encodeDownload(data, 1, 8);
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error().message, "DOWNLOAD data does not fit into MAX_CTO");
  EXPECT_EQ(seven.error().code, q7::ErrorCode::invalidArgument);
  EXPECT_EQ(seven.error().nativeCode, -1);

  // The count is in elements of the address granularity, not bytes: 4 bytes / 4 = 1. Two zero
  // bytes follow it so that the data starts at offset 4, which again makes 8 bytes in all.
  auto ag4 = encodeDownload(std::span(data).first(4), 4, 8);
  ASSERT_TRUE(ag4.ok());
  EXPECT_EQ(bytesOf(ag4.value()), (std::vector<std::uint8_t>{0xF0, 1, 0, 0, 1, 2, 3, 4}));

  // With granularity 2 the count is 4 / 2 = 2, and offset 2 is already aligned, so no padding is
  // inserted.
  auto ag2 = encodeDownload(std::span(data).first(4), 2, 8);
  ASSERT_TRUE(ag2.ok());
  EXPECT_EQ(bytesOf(ag2.value()), (std::vector<std::uint8_t>{0xF0, 2, 1, 2, 3, 4}));

  // Pairs of data size and granularity. Zero is refused although it divides evenly. Six bytes at
  // granularity 4 would also overrun the packet (4 + 6 = 10), so the expected message fixes which
  // of the two errors is reported.
  for (auto [size, ag] : {std::pair{6, 4}, std::pair{0, 1}, std::pair{0, 4}, std::pair{3, 2}}) {
    auto bad = encodeDownload(std::span(data).first(static_cast<std::size_t>(size)), static_cast<std::uint8_t>(ag), 8);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "DOWNLOAD data size must be a non-zero multiple of AG");
  }

  // 2 + 253 = 255 is accepted. A limit of 256 is refused below even though four data bytes need
  // only 6, so the limit itself is checked and not just the packet's size.
  const std::vector<std::uint8_t> big(253, 0xAB);
  EXPECT_TRUE(encodeDownload(big, 1, 255).ok());
  auto beyondBuffer = encodeDownload(std::span(big).first(4), 1, 256);
  ASSERT_FALSE(beyondBuffer.ok());
  EXPECT_EQ(beyondBuffer.error().message, "DOWNLOAD data does not fit into MAX_CTO");
}

TEST(PacketCodec, ValueFunctions) {
  std::vector<std::uint8_t> buffer(8, 0);
  // The two writes use odd offsets and opposite byte orders, and cover bytes 1 to 2 and 3 to 6.
  // Bytes 0 and 7 must stay zero, which shows that neither write spills over.
  putU16(buffer, 1, 0xA1B2, false);
  putU32(buffer, 3, 0x01020304, true);
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 0xB2, 0xA1, 1, 2, 3, 4, 0}));
  EXPECT_EQ(getU16(buffer, 1, false), 0xA1B2);
  EXPECT_EQ(getU16(buffer, 1, true), 0xB2A1);
  EXPECT_EQ(getU32(buffer, 3, true), 0x01020304u);
  EXPECT_EQ(getU32(buffer, 3, false), 0x04030201u);
}

TEST(PacketCodec, FormatHexByte) {
  // Left uninitialised, so the string comparison also depends on formatHexByte writing the
  // terminator.
  char text[8];
  formatHexByte(42, text);
  EXPECT_STREQ(text, "0x2A");
  formatHexByte(7, text);
  EXPECT_STREQ(text, "0x07");
  formatHexByte(255, text);
  EXPECT_STREQ(text, "0xFF");
}
