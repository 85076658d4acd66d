#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "a2l/Model.h"
#include "platform/CanDevice.h"
#include "platform/Result.h"
#include "session/ChannelPool.h"
#include "session/SessionConfig.h"
#include "xcp/CanTransport.h"
#include "xcp/SerialTransport.h"
#include "xcp/Transport.h"
#include "xcp/UdpTransport.h"

namespace q7::session {

enum class LinkKind : std::uint8_t { can = 0, serial = 1, udp = 2 };

// The link of one ECU session and the transport over it, as its configuration
// and the A2L file's IF_DATA XCP describe them.
struct SessionLink {
  LinkKind kind = LinkKind::can;
  std::string name;    // the CAN interface, "serial:" + port, or "udp:" + host + ":" + port
  std::string address; // the name without its "serial:" or "udp:"
  std::unique_ptr<xcp::ITransport> transport;

  // CAN: the shared channel, with the XCP identifiers claimed for the owner.
  hal::CanChannelConfig channelConfig;
  xcp::CanTransportConfig canConfig;
  std::shared_ptr<SharedChannel> channel;

  xcp::CanTransport* can = nullptr; // the transport again

  // Serial: the transport again, and its baud rate.
  xcp::SerialTransport* serial = nullptr;
  std::uint32_t serialBaud = 0;

  xcp::UdpTransport* udp = nullptr; // the transport again
};

// The slave's packets a link lost.
struct LinkLossStats {
  std::uint64_t lostPackets = 0;        // UDP: counter values skipped
  std::uint64_t malformedDatagrams = 0; // UDP: datagrams cut short or with bytes after their last frame
  std::uint64_t badFrames = 0;          // serial: frames that failed their check
  std::uint64_t duplicates = 0;         // UDP: copies of packets that came before, dropped
  std::uint64_t kernelDrops = 0;        // UDP: datagrams this computer's receive buffer had no room for
  std::uint64_t lostInKernelDrops = 0;  // UDP: of lostPackets, those the kernelDrops datagrams held
  // CAN: overruns of the adapter's receive queue, each of frames nobody
  // counted (the DTOs' time stamps tell how many, where the lists have them)
  std::uint64_t receiveOverruns = 0;
  // CAN: frames of payload length 0 on the slave's identifier. They carry no
  // DTO, so they are no data missing; records missing across them are.
  std::uint64_t emptyFrames = 0;
  // UDP: how sure lostPackets is, lostInKernelDrops alone being inferred
  // where it is not exact.
  xcp::UdpCounterFollower::Certainty lostCertainty = xcp::UdpCounterFollower::Certainty::exact;

  // The losses since `before`, taken from the same link.
  LinkLossStats since(const LinkLossStats& before) const {
    return {lostPackets - before.lostPackets, malformedDatagrams - before.malformedDatagrams,
            badFrames - before.badFrames,     duplicates - before.duplicates,
            kernelDrops - before.kernelDrops, lostInKernelDrops - before.lostInKernelDrops,
            receiveOverruns - before.receiveOverruns, emptyFrames - before.emptyFrames,
            lostCertainty};
  }
};

// What the transport has lost of the slave's packets since it was made.
LinkLossStats linkLosses(const SessionLink& link);

// Makes the transport of the first link the configuration names: a CAN
// interface, else a serial port, else a UDP host (the A2L's one when none is
// configured). `owner` claims the CAN identifiers; it is only compared.
Result<SessionLink> makeSessionLink(const SessionConfig& config, const a2l::IfDataXcp* ifData, ChannelPool& pool,
                                    const void* owner);

} // namespace q7::session
