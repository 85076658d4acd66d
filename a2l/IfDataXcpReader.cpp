/*
 * Turns the child blocks of an IF_DATA tree into one IfDataXcp record, choosing a reader by block
 * name and passing over unknown names. Transport blocks are walked again by the same function, so
 * settings nested there land beside those from the top. Single values read later replace earlier
 * ones, while events, optional commands and transports accumulate.
 */
#include "a2l/IfDataXcpReader.h"

#include <algorithm>

#include "a2l/Numbers.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {

namespace {

bool hasWord(const Block& block, std::string_view word) {
  return block.findKeyword(0, word) != Block::npos;
}

// The positional values go into locals first, so a throw midway leaves the record's timeouts,
// maxCto and maxDto as they were.
void readProtocolLayer(const Block& block, IfDataXcp& xcp) {
  ParamCursor cursor{&block};
  cursor.nextNumber("version");
  std::array<std::uint16_t, 7> timeouts{};
  for (auto& timeout : timeouts) timeout = static_cast<std::uint16_t>(cursor.nextCount("timeout"));
  const auto maxCto = static_cast<std::uint8_t>(cursor.nextUnsigned("MAX_CTO"));
  const auto maxDto = static_cast<std::uint16_t>(cursor.nextCount("MAX_DTO"));
  xcp.timeouts = timeouts;
  xcp.maxCto = maxCto;
  xcp.maxDto = maxDto;

  const auto& items = block.items;
  // Starts behind the positional values. OPTIONAL_CMD also consumes the item after it, which is
  // therefore not tested as a keyword itself.
  for (std::size_t i = cursor.next; i < items.size(); ++i) {
    const Token& item = items[i];
    if (item.kind != TokenKind::Word) continue;
    if (item.text == "BYTE_ORDER_MSB_LAST") xcp.byteOrder = ByteOrder::MsbLast;
    else if (item.text == "BYTE_ORDER_MSB_FIRST") xcp.byteOrder = ByteOrder::MsbFirst;
    else if (item.text == "ADDRESS_GRANULARITY_BYTE") xcp.addressGranularity = 1;
    else if (item.text == "ADDRESS_GRANULARITY_WORD") xcp.addressGranularity = 2;
    else if (item.text == "ADDRESS_GRANULARITY_DWORD") xcp.addressGranularity = 4;
    else if (item.text == "OPTIONAL_CMD" && i + 1 < items.size()) xcp.optionalCmds.emplace_back(items[++i].text);
  }
}

XcpEvent readEvent(const Block& block) {
  ParamCursor cursor{&block};
  XcpEvent event;
  event.name = cursor.nextString("name");
  event.shortName = cursor.nextString("short name");
  event.channel = static_cast<std::uint16_t>(cursor.nextCount("channel"));
  // Nothing stores the direction; reading it moves the cursor on to the next parameter.
  cursor.nextWord("direction");
  event.maxDaqList = static_cast<std::uint8_t>(cursor.nextCount("max DAQ list"));
  event.timeCycle = static_cast<std::uint8_t>(cursor.nextCount("time cycle"));
  event.timeUnit = static_cast<std::uint8_t>(cursor.nextCount("time unit"));
  event.priority = static_cast<std::uint8_t>(cursor.nextCount("priority"));
  return event;
}

void readDaq(const Block& block, IfDataXcp& xcp) {
  xcp.daqDynamic = hasWord(block, "DYNAMIC");
  for (const Block& child : block.children) {
    if (child.name == "EVENT") {
      // Appended only once read in full, so a throw leaves no half-filled event in the list.
      xcp.events.push_back(readEvent(child));
    } else if (child.name == "TIMESTAMP_SUPPORTED") {
      // Of several sizes the largest wins.
      if (hasWord(child, "SIZE_BYTE")) xcp.timestampSize = 1;
      if (hasWord(child, "SIZE_WORD")) xcp.timestampSize = 2;
      if (hasWord(child, "SIZE_DWORD")) xcp.timestampSize = 4;
    }
  }
}

XcpOnCan readCan(const Block& block) {
  XcpOnCan can;
  can.canIdMaster = block.uintAfter("CAN_ID_MASTER");
  can.canIdSlave = block.uintAfter("CAN_ID_SLAVE");
  can.canIdBroadcast = block.uintAfter("CAN_ID_BROADCAST");
  can.baudrate = block.uintAfter("BAUDRATE");
  can.maxDlcRequired = hasWord(block, "MAX_DLC_REQUIRED");
  if (const Block* fd = block.child("CAN_FD")) {
    // The cast needs a value, hence the test; without MAX_DLC the field stays empty.
    if (const auto maxDlc = fd->uintAfter("MAX_DLC")) can.maxDlc = static_cast<std::uint8_t>(*maxDlc);
    can.canFdDataTransferBaudrate = fd->uintAfter("CAN_FD_DATA_TRANSFER_BAUDRATE");
  }
  return can;
}

// The port keeps its default of 5555 when the second item is absent or not a number.
XcpOnIp readIp(const Block& block) {
  XcpOnIp ip;
  ip.tcp = block.name == "XCP_ON_TCP_IP";
  // The first item is the version; the port follows it.
  if (block.items.size() >= 2 && block.items[1].kind == TokenKind::Number) {
    ip.port = lowBits<std::uint16_t>(block.items[1]);
  }
  // The order of this list, not that of the file, decides which host wins when several are given.
  for (std::string_view keyword : {"ADDRESS", "IPV6", "HOST_NAME"}) {
    ip.host = block.textAfter(2, keyword);
    if (!ip.host.empty()) break;
  }
  return ip;
}

XcpOnSxi readSxi(const Block& block) {
  XcpOnSxi sxi;
  // A rate of 0 or below counts as not given and leaves baudrate empty.
  if (block.items.size() >= 2 && block.items[1].kind == TokenKind::Number && block.items[1].number > 0) {
    sxi.baudrate = lowBits<std::uint32_t>(block.items[1]);
  }
  return sxi;
}

// A kind already listed keeps its earlier place.
void noteTransport(IfDataXcp& xcp, XcpTransportKind kind) {
  if (std::find(xcp.transports.begin(), xcp.transports.end(), kind) == xcp.transports.end())
    xcp.transports.push_back(kind);
}

} // namespace

// Example: XCP_ON_CAN with a nested MAX_CTO of 8, then XCP_ON_UDP_IP with one of 255, gives maxCto
// 255 and transports can, udpIp.
void parseIfDataXcp(const Block& block, IfDataXcp& xcp) {
  for (const Block& child : block.children) {
    const std::string_view name = child.name;
    if (name == "PROTOCOL_LAYER") {
      readProtocolLayer(child, xcp);
    } else if (name == "DAQ") {
      readDaq(child, xcp);
    } else if (name == "XCP_ON_CAN") {
      // Replaces the whole CAN record of an earlier block. The kind is noted before descending, so
      // an outer transport precedes those nested in it.
      xcp.can = readCan(child);
      noteTransport(xcp, XcpTransportKind::can);
      parseIfDataXcp(child, xcp);
    } else if (name == "XCP_ON_UDP_IP" || name == "XCP_ON_TCP_IP") {
      xcp.ip = readIp(child);
      noteTransport(xcp, xcp.ip->tcp ? XcpTransportKind::tcpIp : XcpTransportKind::udpIp);
      parseIfDataXcp(child, xcp);
    } else if (name == "XCP_ON_SxI") {
      xcp.sxi = readSxi(child);
      noteTransport(xcp, XcpTransportKind::sxi);
      parseIfDataXcp(child, xcp);
    }
  }
}

} // namespace q7::a2l
