#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Result.h"

namespace q7::sim {

// Receives one whole XCP packet (no transport header) on the server's thread.
using PacketCallback = std::function<void(const std::uint8_t* data, std::size_t n)>;

// Carries whole XCP packets between the simulated slave and one master. The
// simulator starts it with a callback into the slave and sends the slave's
// responses and DTOs through send, from the receive thread and from the tick
// thread, so send must take calls from several threads.
class IPacketServer {
public:
  virtual ~IPacketServer() = default;
  virtual Result<void> start(PacketCallback onPacket) = 0;
  virtual void stop() = 0;
  // True when the packet went out.
  virtual bool send(const std::uint8_t* data, std::size_t n) = 0;
};

} // namespace q7::sim
