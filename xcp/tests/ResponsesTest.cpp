/*
 * Feeds hand-written response bytes to the decoders and checks either the decoded fields or the
 * exact error. CONNECT comes first because its mode byte carries the byte order and the address
 * granularity; the order is then passed as a flag to decoders such as the GET_STATUS one. The
 * Names tests cover the other source of errors, a code sent by the slave, which is turned into an
 * ErrorCode and a readable message.
 */
#include "xcp/Responses.h"

#include <gtest/gtest.h>

#include <vector>

#include "xcp/Names.h"

using namespace q7::xcp;
using q7::ErrorCode;

namespace {
// Builds an eight-byte CONNECT answer whose MAX_DTO follows the byte order announced in bit 0 of
// commMode. With 1024 (0x0400) and bit 0 set, bytes 4 and 5 are 04 00; with it clear they are 00
// 04.
std::vector<std::uint8_t> connectResponse(std::uint8_t commMode, std::uint8_t maxCto, std::uint16_t maxDto) {
  const bool motorola = commMode & 1;
  return {0xFF, 0x05, commMode, maxCto,
          static_cast<std::uint8_t>(motorola ? maxDto >> 8 : maxDto & 0xFF),
          static_cast<std::uint8_t>(motorola ? maxDto & 0xFF : maxDto >> 8), 0x01, 0x01};
}
} // namespace

TEST(Responses, ConnectDecodesBothByteOrders) {
  // The same answer twice: MAX_DTO is 8 in both, stored as 08 00 or 00 08 to match bit 0 of the
  // mode byte.
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{0xFF, 0x05, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01},
        std::vector<std::uint8_t>{0xFF, 0x05, 0x01, 0x08, 0x00, 0x08, 0x01, 0x01}}) {
    auto info = decodeConnectResponse(bytes);
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info.value().resource, 0x05);
    EXPECT_EQ(info.value().maxCto, 8);
    EXPECT_EQ(info.value().maxDto, 8);
    EXPECT_EQ(info.value().protocolVersion, 1);
  }
  // 255 is the largest MAX_CTO its single byte can hold, while MAX_DTO needs both of its bytes
  // here. Read in the wrong order, 04 00 would give 4.
  auto big = decodeConnectResponse(connectResponse(0x01, 255, 1024));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value().maxDto, 1024);
  EXPECT_TRUE(big.value().motorola());
}

TEST(Responses, ConnectChecks) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error; // nullptr: accepted
  };
  // Modes 0x02 and 0x04 mean granularity 2 and 4, so 9 % 2 = 1 and 10 % 4 = 2 fail while 12
  // passes. Some rows break two rules and thereby fix the order of the checks: with both sizes 0,
  // MAX_CTO is named, and the seven-byte row is reported as too short despite its reserved
  // granularity and its MAX_CTO of 7.
  const std::vector<Case> cases = {
      {{0xFF, 0x00, 0x06, 0x08, 0x08, 0x00, 0x01, 0x01}, "CONNECT: reserved address granularity"},
      {connectResponse(0x02, 9, 8),
       "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_CTO 9 is not a multiple of the address granularity 2"},
      {connectResponse(0x02, 8, 9),
       "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_DTO 9 is not a multiple of the address granularity 2"},
      {connectResponse(0x04, 8, 10),
       "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_DTO 10 is not a multiple of the address granularity 4"},
      {connectResponse(0x04, 8, 12), nullptr},
      {connectResponse(0x00, 7, 8), "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_CTO 7 is below 8"},
      {connectResponse(0x00, 8, 7), "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_DTO 7 is below 8"},
      {connectResponse(0x00, 0, 0), "CONNECT: invalid MAX_CTO/MAX_DTO: MAX_CTO 0 is below 8"},
      {{0xFF, 0x00, 0x06, 0x07, 0x08, 0x00, 0x01}, "XCP response to CONNECT too short"},
  };
  for (const auto& c : cases) {
    auto info = decodeConnectResponse(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(info.ok());
      continue;
    }
    // ASSERT leaves the test at once, so error() is not called on a result that succeeded.
    ASSERT_FALSE(info.ok()) << c.error;
    EXPECT_EQ(info.error().message, c.error);
    EXPECT_EQ(info.error().code, ErrorCode::protocolError);
    EXPECT_EQ(info.error().nativeCode, -1);
  }
}

TEST(Responses, AddressGranularity) {
  // Only bits 1 and 2 count: 0x85 is 1000 0101, whose bits 1 and 2 give 2, hence 4. For 0x06 the
  // method falls back to 1; decodeConnectResponse refuses that mode.
  const std::vector<std::pair<std::uint8_t, int>> cases = {{0x00, 1}, {0x01, 1}, {0x02, 2}, {0x03, 2},
                                                           {0x04, 4}, {0x06, 1}, {0x85, 4}};
  for (auto [mode, ag] : cases) {
    ConnectInfo info;
    info.commModeBasic = mode;
    EXPECT_EQ(info.addressGranularity(), ag) << int(mode);
  }
}

TEST(Responses, GetStatusAndCommModeInfo) {
  const std::vector<std::uint8_t> status{0xFF, 0x49, 0x00, 0x00, 0x34, 0x12};
  auto intel = decodeGetStatusResponse(status, false);
  ASSERT_TRUE(intel.ok());
  EXPECT_EQ(intel.value().sessionStatus, 0x49);
  EXPECT_TRUE(intel.value().sessionStatus & kSessionDaqRunning);
  EXPECT_EQ(intel.value().sessionConfigId, 0x1234);
  EXPECT_EQ(decodeGetStatusResponse(status, true).value().sessionConfigId, 0x3412);
  // Five bytes cut the configuration id in half, and the whole response is refused rather than
  // partly decoded.
  auto shortStatus = decodeGetStatusResponse(std::span(status).first(5), false);
  ASSERT_FALSE(shortStatus.ok());
  EXPECT_EQ(shortStatus.error().message, "XCP response to GET_STATUS too short");

  // The two 0xEE bytes stand where no expected field lies, so a decoder reading one position off
  // would return a visibly wrong value.
  const std::vector<std::uint8_t> comm{0xFF, 0xEE, 0x03, 0xEE, 0x10, 0x02, 0x08, 0x11};
  auto info = decodeGetCommModeInfoResponse(comm);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().commModeOptional, 0x03);
  EXPECT_EQ(info.value().maxBs, 0x10);
  EXPECT_EQ(info.value().minSt, 0x02);
  EXPECT_EQ(info.value().queueSize, 0x08);
  EXPECT_EQ(info.value().driverVersion, 0x11);
  auto shortComm = decodeGetCommModeInfoResponse(std::span(comm).first(7));
  ASSERT_FALSE(shortComm.ok());
  EXPECT_EQ(shortComm.error().message, "XCP response to GET_COMM_MODE_INFO too short");
}

TEST(Names, ErrorMapping) {
  struct Case {
    std::uint8_t error;
    std::uint8_t command;
    ErrorCode code;
    const char* message;
  };
  // An unlisted error or command still gives a usable message: the name becomes a placeholder and
  // the hex code stays. Unknown error codes map to protocolError.
  const std::vector<Case> cases = {
      {0x10, 0xF5, ErrorCode::wouldBlock, "UPLOAD: ERR_CMD_BUSY (0x10)"},
      {0x00, 0xFC, ErrorCode::protocolError, "SYNCH: ERR_CMD_SYNCH (0x00)"},
      {0x20, 0x42, ErrorCode::unsupported, "UNKNOWN_CMD: ERR_CMD_UNKNOWN (0x20)"},
      {0x22, 0xF5, ErrorCode::invalidArgument, "UPLOAD: ERR_OUT_OF_RANGE (0x22)"},
      {0x13, 0xFF, ErrorCode::protocolError, "CONNECT: ERR_UNKNOWN_CODE (0x13)"},
      {0x2B, 0xF6, ErrorCode::protocolError, "SET_MTA: ERR_UNKNOWN_CODE (0x2B)"},
      {0x24, 0xF6, ErrorCode::permissionDenied, "SET_MTA: ERR_ACCESS_DENIED (0x24)"},
      {0x25, 0xFF, ErrorCode::permissionDenied, "CONNECT: ERR_ACCESS_LOCKED (0x25)"},
      {0x30, 0xD5, ErrorCode::protocolError, "ALLOC_DAQ: ERR_MEMORY_OVERFLOW (0x30)"},
      {0x33, 0xF0, ErrorCode::wouldBlock, "DOWNLOAD: ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE (0x33)"},
      {0xFF, 0xC7, ErrorCode::protocolError, "WRITE_DAQ_MULTIPLE: ERR_UNKNOWN_CODE (0xFF)"},
  };
  for (const auto& c : cases) {
    const q7::Error error = errorResponseError(c.error, c.command);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.code, c.code) << c.message;
    // Here nativeCode keeps the slave's own code, whereas errors found while decoding carry -1.
    EXPECT_EQ(error.nativeCode, c.error);
    EXPECT_EQ(error.osError, 0);
  }
  EXPECT_EQ(errorResponseError(0x20, 0x42).nativeCode, 32);
}

TEST(Names, Tables) {
  // Several lookups probe codes right beside known ones, such as 0x04 before 0x05 and 0xC6 before
  // 0xC7, where a table shifted by one would return a neighbour's name.
  EXPECT_EQ(eventName(0x04), "EV_UNKNOWN");
  EXPECT_EQ(eventName(0x05), "EV_CMD_PENDING");
  EXPECT_EQ(eventName(0x07), "EV_SESSION_TERMINATED");
  EXPECT_EQ(eventName(0xFE), "EV_USER");
  EXPECT_EQ(eventName(0xFF), "EV_TRANSPORT");
  EXPECT_EQ(eventName(0x0C), "EV_UNKNOWN");
  EXPECT_EQ(commandName(0xC6), "UNKNOWN_CMD");
  EXPECT_EQ(commandName(0x00), "UNKNOWN_CMD");
  EXPECT_EQ(commandName(0xC7), "WRITE_DAQ_MULTIPLE");
  EXPECT_EQ(commandName(0xF0), "DOWNLOAD");
  EXPECT_EQ(commandName(0xF6), "SET_MTA");
  EXPECT_EQ(commandName(0xFF), "CONNECT");
  EXPECT_EQ(commandName(0xE1), "WRITE_DAQ");
  EXPECT_EQ(commandName(0xD7), "GET_DAQ_EVENT_INFO");
  EXPECT_EQ(commandName(0xDD), "START_STOP_SYNCH");
  EXPECT_EQ(errorCodeName(0x2A), "ERR_DAQ_CONFIG");
  EXPECT_EQ(errorCodeName(0x34), "ERR_UNKNOWN_CODE");
  const q7::Error tooShort = responseTooShort("CONNECT");
  EXPECT_EQ(tooShort.message, "XCP response to CONNECT too short");
  EXPECT_EQ(tooShort.code, ErrorCode::protocolError);
  EXPECT_EQ(tooShort.nativeCode, -1);
}
