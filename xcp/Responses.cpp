/*
 * Turns the slave's positive responses to CONNECT, GET_STATUS and GET_COMM_MODE_INFO into plain
 * structs. Each decoder checks the length before it reads fixed offsets, and leaves byte 0 to the
 * caller. CONNECT has to be decoded first, because its result supplies the byte order that
 * decodeGetStatusResponse is given.
 */
#include "xcp/Responses.h"

#include "xcp/Names.h"
#include "xcp/PacketCodec.h"

namespace q7::xcp {

std::uint8_t ConnectInfo::addressGranularity() const {
  switch ((commModeBasic >> 1) & 0x03) {
  case 1: return 2;
  case 2: return 4;
  default: return 1;
  }
}

Result<ConnectInfo> decodeConnectResponse(std::span<const std::uint8_t> response) {
  if (response.size() < 8) return responseTooShort("CONNECT");
  ConnectInfo info;
  info.resource = response[1];
  info.commModeBasic = response[2];
  info.maxCto = response[3];
  // Depends on commModeBasic being stored already, since motorola() reads its bit 0.
  info.maxDto = getU16(response, 4, info.motorola());
  info.protocolVersion = response[6];
  info.transportVersion = response[7];
  // Tested on the raw bits, because addressGranularity() would turn the reserved code 3 into a
  // plausible 1.
  if (((info.commModeBasic >> 1) & 0x03) == 3)
    return Error{ErrorCode::protocolError, "CONNECT: reserved address granularity"};
  const unsigned ag = info.addressGranularity();
  // The standard's smallest packets, in whole address units; the message
  // names the value that breaks the rule.
  const auto invalid = [](const std::string& why) {
    return Error{ErrorCode::protocolError, "CONNECT: invalid MAX_CTO/MAX_DTO: " + why};
  };
  const auto unitRule = " is not a multiple of the address granularity " + std::to_string(ag);
  if (info.maxCto < 8) return invalid("MAX_CTO " + std::to_string(info.maxCto) + " is below 8");
  if (info.maxDto < 8) return invalid("MAX_DTO " + std::to_string(info.maxDto) + " is below 8");
  // With AG 4 a MAX_CTO of 10 is refused, as 10 % 4 leaves 2, while 12 passes. The divisor is 1, 2
  // or 4, never 0.
  if (info.maxCto % ag != 0) return invalid("MAX_CTO " + std::to_string(info.maxCto) + unitRule);
  if (info.maxDto % ag != 0) return invalid("MAX_DTO " + std::to_string(info.maxDto) + unitRule);
  return info;
}

// Byte 3 is skipped; the configuration id fills bytes 4 and 5, hence the minimum of 6.
Result<StatusInfo> decodeGetStatusResponse(std::span<const std::uint8_t> response, bool motorola) {
  if (response.size() < 6) return responseTooShort("GET_STATUS");
  StatusInfo info;
  info.sessionStatus = response[1];
  info.resourceProtection = response[2];
  info.sessionConfigId = getU16(response, 4, motorola);
  return info;
}

// Every field is a single byte, so no byte order is needed; bytes 1 and 3 are passed over.
Result<CommModeInfo> decodeGetCommModeInfoResponse(std::span<const std::uint8_t> response) {
  if (response.size() < 8) return responseTooShort("GET_COMM_MODE_INFO");
  CommModeInfo info;
  info.commModeOptional = response[2];
  info.maxBs = response[4];
  info.minSt = response[5];
  info.queueSize = response[6];
  info.driverVersion = response[7];
  return info;
}

} // namespace q7::xcp
