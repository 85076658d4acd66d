// IF_DATA XCP: protocol layer, DAQ and events, and the transport blocks.
#include <gtest/gtest.h>

#include <string>

#include "a2l/IfDataXcpReader.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {
namespace {

// When reason is set, xcp may still hold what was read before the failure.
struct Read {
  IfDataXcp xcp;
  std::string reason; // empty when the block was read
};

// Wraps the body in an IF_DATA block, parses it and hands that block, the first child of the root,
// to parseIfDataXcp. An ObjectError becomes the reason, which lets tests compare messages
// directly. If the text itself doesn't parse, the check here fails and the reason stays empty, so
// an empty reason alone doesn't prove a good read.
Read readXcp(const std::string& body) {
  const std::string text = "/begin IF_DATA XCP\n" + body + "\n/end IF_DATA";
  auto tree = parseTree(text);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
  Read read;
  if (!tree.ok()) return read;
  try {
    parseIfDataXcp(tree.value().children.at(0), read.xcp);
  } catch (const ObjectError& error) {
    read.reason = error.reason;
  }
  return read;
}

// Positional items come first: the version, seven timeouts, MAX_CTO and MAX_DTO. Keywords follow
// in free order. The CAN test nests the same block inside a transport.
const char* kLayer =
    "/begin PROTOCOL_LAYER 0x0100 1000 1000 1000 1000 1000 1000 1000 8 8 BYTE_ORDER_MSB_FIRST "
    "ADDRESS_GRANULARITY_BYTE OPTIONAL_CMD GET_COMM_MODE_INFO OPTIONAL_CMD SET_REQUEST "
    "COMMUNICATION_MODE_SUPPORTED BLOCK /end PROTOCOL_LAYER";

TEST(IfDataXcp, ProtocolLayer) {
  const Read r = readXcp(kLayer);
  ASSERT_EQ(r.reason, "");
  ASSERT_TRUE(r.xcp.timeouts);
  EXPECT_EQ(*r.xcp.timeouts, (std::array<std::uint16_t, 7>{1000, 1000, 1000, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(r.xcp.maxCto, 8);
  EXPECT_EQ(r.xcp.maxDto, 8);
  EXPECT_EQ(r.xcp.byteOrder, ByteOrder::MsbFirst);
  EXPECT_EQ(r.xcp.addressGranularity, 1);
  // Each OPTIONAL_CMD takes the one item after it, so the keyword is repeated for every command.
  EXPECT_EQ(r.xcp.optionalCmds, (std::vector<std::string>{"GET_COMM_MODE_INFO", "SET_REQUEST"}));
  EXPECT_FALSE(r.xcp.can);
  EXPECT_FALSE(r.xcp.ip);
  EXPECT_FALSE(r.xcp.sxi);

  const Read wide = readXcp("/begin PROTOCOL_LAYER 1 1 2 3 4 5 6 70000 300 1024 BYTE_ORDER_MSB_FIRST "
                            "ADDRESS_GRANULARITY_DWORD BYTE_ORDER_MSB_LAST OPTIONAL_CMD /end PROTOCOL_LAYER");
  ASSERT_EQ(wide.reason, "");
  // Too large a value is cut to 16 bits, not rejected: 70000 - 65536 = 4464.
  EXPECT_EQ((*wide.xcp.timeouts)[6], static_cast<std::uint16_t>(70000));
  EXPECT_EQ(wide.xcp.maxCto, 44); // 300, low 8 bits
  EXPECT_EQ(wide.xcp.maxDto, 1024);
  EXPECT_EQ(wide.xcp.byteOrder, ByteOrder::MsbLast); // the later keyword wins
  EXPECT_EQ(wide.xcp.addressGranularity, 4);
  // The OPTIONAL_CMD at the very end has no item after it and adds nothing.
  EXPECT_TRUE(wide.xcp.optionalCmds.empty());
}

TEST(IfDataXcp, ProtocolLayerFaults) {
  // Six timeouts shift the reading: MAX_DTO meets the next item.
  EXPECT_EQ(readXcp("/begin PROTOCOL_LAYER 0x100 1 2 3 4 5 6 8 8 BYTE_ORDER_MSB_FIRST /end PROTOCOL_LAYER").reason,
            "MAX_DTO must be a number, got 'BYTE_ORDER_MSB_FIRST'");
  // The first 8 is taken as the seventh timeout and the second as MAX_CTO, so nothing is left for
  // MAX_DTO.
  EXPECT_EQ(readXcp("/begin PROTOCOL_LAYER 0x100 1 2 3 4 5 6 8 8 /end PROTOCOL_LAYER").reason, "missing MAX_DTO");
  EXPECT_EQ(readXcp("/begin PROTOCOL_LAYER v /end PROTOCOL_LAYER").reason, "version must be a number, got 'v'");
  // A negative timeout is an error, unlike the oversized one above, which is cut.
  EXPECT_EQ(readXcp("/begin PROTOCOL_LAYER 1 1 -2 /end PROTOCOL_LAYER").reason, "timeout must be a non-negative integer");
}

TEST(IfDataXcp, DaqAndEvents) {
  // Items of an EVENT are read by position: name, short name, channel, direction, maximum DAQ
  // lists, cycle, unit, priority. For the first event that gives 5, DAQ, 255, 10, 6 and 0x80. The
  // trailing CONSISTENCY, the DAQ_LIST and the SEGMENT must not disturb the reading.
  const Read r = readXcp(
      "/begin DAQ DYNAMIC 0 2 0 OPTIMISATION_TYPE_DEFAULT\n"
      "  /begin TIMESTAMP_SUPPORTED 0x1 SIZE_WORD UNIT_1US /end TIMESTAMP_SUPPORTED\n"
      "  /begin EVENT \"10 ms\" \"10ms\" 0x0005 DAQ 0xFF 10 6 0x80 /end EVENT\n"
      "  /begin EVENT \"sync\" \"s\" 1 DAQ_STIM 1 0 0 0 CONSISTENCY EVENT /end EVENT\n"
      "  /begin DAQ_LIST 0 /end DAQ_LIST\n"
      "/end DAQ\n"
      "/begin SEGMENT 0 2 0 0 0 /end SEGMENT");
  ASSERT_EQ(r.reason, "");
  EXPECT_TRUE(r.xcp.daqDynamic);
  EXPECT_EQ(r.xcp.timestampSize, 2);
  ASSERT_EQ(r.xcp.events.size(), 2u);
  const XcpEvent& e = r.xcp.events[0];
  EXPECT_EQ(e.name, "10 ms");
  EXPECT_EQ(e.shortName, "10ms");
  EXPECT_EQ(e.channel, 5);
  EXPECT_EQ(e.maxDaqList, 255);
  EXPECT_EQ(e.timeCycle, 10);
  EXPECT_EQ(e.timeUnit, 6);
  EXPECT_EQ(e.priority, 0x80);
  EXPECT_EQ(r.xcp.events[1].channel, 1);

  const Read staticDaq = readXcp("/begin DAQ STATIC 0 /begin TIMESTAMP_SUPPORTED 1 SIZE_DWORD SIZE_BYTE "
                                 "/end TIMESTAMP_SUPPORTED /end DAQ");
  EXPECT_FALSE(staticDaq.xcp.daqDynamic);
  EXPECT_EQ(staticDaq.xcp.timestampSize, 4); // the largest wins
  // Without a SIZE keyword the timestamp size stays unset; it doesn't become 0.
  EXPECT_FALSE(readXcp("/begin DAQ DYNAMIC /begin TIMESTAMP_SUPPORTED 1 /end TIMESTAMP_SUPPORTED /end DAQ")
                   .xcp.timestampSize);

  // The name must be quoted. These two DAQ blocks also leave out DYNAMIC or STATIC, and their
  // events are still read.
  EXPECT_EQ(readXcp("/begin DAQ /begin EVENT name \"s\" 1 DAQ 1 0 0 0 /end EVENT /end DAQ").reason,
            "name must be a string");
  // One number short: 1 0 0 fill the DAQ list maximum, the cycle and the unit, which leaves none
  // for the priority.
  EXPECT_EQ(readXcp("/begin DAQ /begin EVENT \"n\" \"s\" 1 DAQ 1 0 0 /end EVENT /end DAQ").reason, "missing priority");
}

TEST(IfDataXcp, Can) {
  const Read r = readXcp("/begin XCP_ON_CAN 0x0100 CAN_ID_BROADCAST 0x100 CAN_ID_MASTER 0x80000701 "
                         "CAN_ID_SLAVE 0x702 BAUDRATE 500000 MAX_DLC_REQUIRED\n"
                         "  /begin CAN_FD MAX_DLC 64 CAN_FD_DATA_TRANSFER_BAUDRATE 2000000 /end CAN_FD\n"
                         "  " + std::string(kLayer) + "\n/end XCP_ON_CAN");
  ASSERT_EQ(r.reason, "");
  ASSERT_TRUE(r.xcp.can);
  // The top bit of the identifier is kept, so whoever uses the value has to deal with it.
  EXPECT_EQ(r.xcp.can->canIdMaster, 0x80000701u);
  EXPECT_EQ(r.xcp.can->canIdSlave, 0x702u);
  EXPECT_EQ(r.xcp.can->canIdBroadcast, 0x100u);
  EXPECT_EQ(r.xcp.can->baudrate, 500000u);
  // A keyword without a value: its presence alone sets the flag. The two values checked next come
  // from the nested CAN_FD block.
  EXPECT_TRUE(r.xcp.can->maxDlcRequired);
  EXPECT_EQ(r.xcp.can->maxDlc, 64);
  EXPECT_EQ(r.xcp.can->canFdDataTransferBaudrate, 2000000u);
  EXPECT_EQ(r.xcp.maxCto, 8); // the nested PROTOCOL_LAYER (XCPplus form) fills the same record

  // An identifier that isn't a number is left unset, while the transport itself still counts as
  // present.
  const Read classic = readXcp("/begin XCP_ON_CAN 0x0100 CAN_ID_MASTER x /end XCP_ON_CAN");
  ASSERT_TRUE(classic.xcp.can);
  EXPECT_FALSE(classic.xcp.can->canIdMaster);
  EXPECT_FALSE(classic.xcp.can->maxDlcRequired);
  EXPECT_FALSE(classic.xcp.can->maxDlc);
  EXPECT_FALSE(classic.xcp.can->canFdDataTransferBaudrate);
}

TEST(IfDataXcp, IpAndSerial) {
  const Read udp = readXcp("/begin XCP_ON_UDP_IP 0x0100 5556 ADDRESS \"127.0.0.1\" /end XCP_ON_UDP_IP");
  ASSERT_TRUE(udp.xcp.ip);
  EXPECT_FALSE(udp.xcp.ip->tcp);
  EXPECT_EQ(udp.xcp.ip->port, 5556);
  EXPECT_EQ(udp.xcp.ip->host, "127.0.0.1");

  // The host keywords are looked for from the third item on.
  const Read noPort = readXcp("/begin XCP_ON_UDP_IP 0x0100 ADDRESS \"127.0.0.1\" /end XCP_ON_UDP_IP");
  // ADDRESS stands where the port belongs and isn't a number, so the port falls back to 5555. As
  // the second item it also lies before the search for host keywords, which leaves the host empty.
  EXPECT_EQ(noPort.xcp.ip->port, 5555);
  EXPECT_EQ(noPort.xcp.ip->host, "");

  const Read tcp = readXcp("/begin XCP_ON_TCP_IP 0x0100 6000 ADDRESS \"\" IPV6 \"::1\" HOST_NAME \"ecu\" "
                           "/end XCP_ON_TCP_IP");
  EXPECT_TRUE(tcp.xcp.ip->tcp);
  // The empty ADDRESS is passed over, and IPV6 is taken ahead of the HOST_NAME that follows it.
  EXPECT_EQ(tcp.xcp.ip->host, "::1");

  // A baud rate of 0 is treated as not given.
  EXPECT_FALSE(readXcp("/begin XCP_ON_SxI 0x0100 0 /end XCP_ON_SxI").xcp.sxi->baudrate);
  EXPECT_EQ(readXcp("/begin XCP_ON_SxI 0x0100 115200 /end XCP_ON_SxI").xcp.sxi->baudrate, 115200u);

  // Two transports with their own protocol layers: the one read last decides.
  const Read both = readXcp(
      "/begin XCP_ON_CAN 0x100 /begin PROTOCOL_LAYER 1 1 1 1 1 1 1 1 8 8 /end PROTOCOL_LAYER /end XCP_ON_CAN\n"
      "/begin XCP_ON_UDP_IP 0x100 5555 /begin PROTOCOL_LAYER 1 2 2 2 2 2 2 2 255 1500 /end PROTOCOL_LAYER "
      "/end XCP_ON_UDP_IP\n"
      "/begin XCP_ON_USB 0x100 /begin PROTOCOL_LAYER 1 3 3 3 3 3 3 3 64 64 /end PROTOCOL_LAYER /end XCP_ON_USB");
  ASSERT_EQ(both.reason, "");
  EXPECT_TRUE(both.xcp.can);
  EXPECT_TRUE(both.xcp.ip);
  // The USB block comes last in the text, but its layer with 64 and 64 has no effect. The values
  // are those of the UDP block, including the timeout of 2 below.
  EXPECT_EQ(both.xcp.maxCto, 255);
  EXPECT_EQ(both.xcp.maxDto, 1500);
  EXPECT_EQ((*both.xcp.timeouts)[0], 2);
}

TEST(IfDataXcp, TransportsAreListedOnceInTheOrderOfTheFile) {
  using Kind = XcpTransportKind;
  // The repeated SxI block adds no second entry and keeps the place of the first. TCP and UDP
  // count as two kinds although they share the one ip record, and USB isn't listed at all.
  const std::pair<const char*, std::vector<Kind>> cases[] = {
      {"", {}},
      {"/begin XCP_ON_UDP_IP 0x100 5555 /end XCP_ON_UDP_IP", {Kind::udpIp}},
      {"/begin XCP_ON_SxI 0x100 9600 /end XCP_ON_SxI /begin XCP_ON_CAN 0x100 /end XCP_ON_CAN "
       "/begin XCP_ON_SxI 0x100 19200 /end XCP_ON_SxI",
       {Kind::sxi, Kind::can}},
      {"/begin XCP_ON_TCP_IP 0x100 6000 /end XCP_ON_TCP_IP /begin XCP_ON_UDP_IP 0x100 5555 /end XCP_ON_UDP_IP "
       "/begin XCP_ON_USB 0x100 /end XCP_ON_USB",
       {Kind::tcpIp, Kind::udpIp}},
  };
  for (const auto& [body, kinds] : cases) EXPECT_EQ(readXcp(body).xcp.transports, kinds) << body;
}

} // namespace
} // namespace q7::a2l
