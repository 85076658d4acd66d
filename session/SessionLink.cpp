/*
 * Builds the transport for one ECU session from its configuration, with the A2L's XCP data filling
 * gaps, and reads loss counters back from it. makeSessionLink hands an empty SessionLink to one of
 * three builders, which sets its kind, name, address and owning transport pointer. The builder
 * also keeps a typed raw pointer to the same transport, and linkLosses goes by which of these is
 * set to know whose statistics to read.
 */
#include "session/SessionLink.h"

#include "xcp/UdpTransport.h"

namespace q7::session {

namespace {

constexpr std::uint32_t kExtendedFlag = 0x80000000u;

// Splits the configured form, where bit 31 marks an extended identifier: 0x98FF0001 becomes id
// 0x18FF0001 with extended true, while 0x100 stays a standard 0x100.
hal::CanId splitCanId(std::uint32_t value) { return {value & ~kExtendedFlag, (value & kExtendedFlag) != 0}; }

std::uint32_t joinCanId(const hal::CanId& id) { return id.id | (id.extended ? kExtendedFlag : 0u); }

Result<void> makeCanLink(SessionLink& link, const SessionConfig& c, const a2l::IfDataXcp* ifData, ChannelPool& pool,
                         const void* owner) {
  const a2l::XcpOnCan* can = ifData && ifData->can ? &*ifData->can : nullptr;
  hal::CanChannelConfig& channel = link.channelConfig;
  channel.interfaceName = c.can.interface;
  channel.fd = c.can.fd;
  // With no bitrate from either source the nominal timing stays unset, and
  // Session::estimateLinkLoad then reckons with 500000 bit/s.
  if (auto bitrate = c.can.bitrate ? c.can.bitrate : (can ? can->baudrate : std::nullopt))
    channel.nominal = hal::CanBitTiming{*bitrate, 0};
  if (c.can.fd) {
    if (auto data = c.can.dataBitrate ? c.can.dataBitrate : (can ? can->canFdDataTransferBaudrate : std::nullopt))
      channel.data = hal::CanBitTiming{*data, 0};
  }
  // The configuration first, else the A2L; each set in place, as GCC 12
  // takes a copied optional for possibly unset.
  std::optional<std::uint32_t> cmd = c.can.cmdId;
  if (!cmd && can) cmd = can->canIdMaster;
  std::optional<std::uint32_t> res = c.can.resId;
  if (!res && can) res = can->canIdSlave;
  // Checked before the pool is asked, so a missing identifier opens and claims nothing.
  if (!cmd || !res) return Error{ErrorCode::invalidArgument, "CAN-IDs for XCP are neither configured nor in the A2L"};
  xcp::CanTransportConfig& transport = link.canConfig;
  transport.cmdId = splitCanId(*cmd);
  transport.resId = splitCanId(*res);
  transport.dtoIds.clear();
  transport.fd = c.can.fd;
  transport.brs = true;
  transport.fillByte = 0;
  // Only an FD link takes the A2L's limit, or 64 without one; a classic link gets 8 whatever the
  // A2L says.
  transport.maxDlc = c.can.fd ? (can && can->maxDlc ? *can->maxDlc : std::uint8_t{64}) : std::uint8_t{8};
  // Either source can demand this; a false in the configuration does not override the A2L.
  transport.maxDlcRequired = c.can.maxDlcRequired || (can && can->maxDlcRequired);

  auto acquired = pool.acquire(channel);
  if (!acquired) return acquired.error();
  std::shared_ptr<SharedChannel> shared = std::move(acquired).value();
  // The claim uses the joined form, so a standard 0x100 and an extended 0x80000100 count as
  // different identifiers.
  if (auto claimed = shared->claimCanIds(owner, {joinCanId(transport.cmdId), joinCanId(transport.resId)}); !claimed)
    return claimed.error();
  link.kind = LinkKind::can;
  link.name = link.address = c.can.interface;
  link.channel = std::move(shared);
  // The broker comes from link.channel because shared is empty after the move above.
  auto made = std::make_unique<xcp::CanTransport>(link.channel->broker(), transport);
  link.can = made.get();
  link.transport = std::move(made);
  return {};
}

void makeSerialLink(SessionLink& link, const SessionConfig& c, const a2l::IfDataXcp* ifData) {
  xcp::SerialTransportConfig serial;
  serial.port = c.serial.port;
  // The configuration wins over the A2L, and 115200 applies when neither gives a rate. The result
  // also goes to link.serialBaud, from which the load of the line is estimated.
  serial.baudRate = c.serial.baudrate                                 ? *c.serial.baudrate
                    : (ifData && ifData->sxi && ifData->sxi->baudrate) ? *ifData->sxi->baudrate
                                                                       : 115200u;
  serial.resetDelayMs = c.serial.resetDelayMs;
  serial.maxPacketSize = 255;
  link.kind = LinkKind::serial;
  link.address = c.serial.port;
  link.name = "serial:" + link.address;
  link.serialBaud = serial.baudRate;
  auto transport = std::make_unique<xcp::SerialTransport>(serial);
  link.serial = transport.get();
  link.transport = std::move(transport);
}

Result<void> makeUdpLink(SessionLink& link, const SessionConfig& c, const a2l::IfDataXcp* ifData) {
  const a2l::XcpOnIp* ip = ifData && ifData->ip ? &*ifData->ip : nullptr;
  xcp::UdpTransportConfig udp;
  udp.host = !c.udp.host.empty() ? c.udp.host : (ip ? ip->host : std::string());
  // Host and port fall back separately: a configured host without a port still takes the A2L's
  // port, and 5555 applies only without IP data in the A2L.
  udp.port = c.udp.port ? *c.udp.port : (ip ? ip->port : std::uint16_t{5555});
  udp.maxPacketSize = 255;
  if (udp.host.empty())
    return Error{ErrorCode::invalidArgument, "neither a CAN interface, a serial port nor a UDP host is configured"};
  // This holds even when host and port both come from the configuration.
  if (ip && ip->tcp) return Error{ErrorCode::unsupported, "XCP on TCP/IP is not supported yet (use UDP)"};
  link.kind = LinkKind::udp;
  link.address = udp.host + ":" + std::to_string(udp.port);
  link.name = "udp:" + link.address;
  auto transport = std::make_unique<xcp::UdpTransport>(udp);
  link.udp = transport.get();
  link.transport = std::move(transport);
  return {};
}

} // namespace

// Fields of the other link kinds stay zero. The counts run from the transport's creation, so a
// measurement takes one snapshot at its start and subtracts it with since().
LinkLossStats linkLosses(const SessionLink& link) {
  LinkLossStats losses;
  if (link.udp) {
    const xcp::UdpTransportStats udp = link.udp->statistics();
    losses.lostPackets = udp.lostPackets;
    losses.malformedDatagrams = udp.malformed;
    losses.duplicates = udp.duplicates;
    losses.kernelDrops = udp.kernelDrops;
    losses.lostInKernelDrops = udp.lostInKernelDrops;
    losses.lostCertainty = udp.lostCertainty;
  }
  if (link.serial) losses.badFrames = link.serial->statistics().badFrames;
  if (link.can) {
    const xcp::CanTransportStats can = link.can->statistics();
    losses.emptyFrames = can.emptyFrames;
    losses.receiveOverruns = can.overruns;
  }
  return losses;
}

Result<SessionLink> makeSessionLink(const SessionConfig& config, const a2l::IfDataXcp* ifData, ChannelPool& pool,
                                    const void* owner) {
  SessionLink link;
  if (!config.can.interface.empty()) {
    if (auto made = makeCanLink(link, config, ifData, pool, owner); !made) return made.error();
  } else if (!config.serial.port.empty()) {
    makeSerialLink(link, config, ifData);
  } else if (auto made = makeUdpLink(link, config, ifData); !made) {
    return made.error();
  }
  // The typed pointers stay valid when the link is moved, since the transport they point to lives
  // on the heap.
  return link;
}

} // namespace q7::session
