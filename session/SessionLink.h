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

  // Serial: the transport again, and its baud rate.
  xcp::SerialTransport* serial = nullptr;
  std::uint32_t serialBaud = 0;
};

// Makes the transport of the first link the configuration names: a CAN
// interface, else a serial port, else a UDP host (the A2L's one when none is
// configured). `owner` claims the CAN identifiers; it is only compared.
Result<SessionLink> makeSessionLink(const SessionConfig& config, const a2l::IfDataXcp* ifData, ChannelPool& pool,
                                    const void* owner);

} // namespace q7::session
