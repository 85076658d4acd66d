#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/CanDevice.h"
#include "sim/PacketServer.h"
#include "sim/XcpSlave.h"

namespace q7::sim {

// The simulated slave on a CAN channel: commands are the frames with the
// command identifier and format, responses and DTOs leave on the response
// identifier, padded to MAX_CTO with --pad, else (CAN FD) rounded up to a
// valid CAN FD length. The channel is opened by start and closed by stop;
// it must outlive the server.
class CanSlaveServer : public IPacketServer, private hal::IFrameSink {
public:
  CanSlaveServer(hal::ICanChannel& channel, const SlaveConfig& config);
  ~CanSlaveServer() override;
  CanSlaveServer(const CanSlaveServer&) = delete;
  CanSlaveServer& operator=(const CanSlaveServer&) = delete;

  // Refuses a MAX_CTO or MAX_DTO that no frame of the channel holds before it
  // opens the channel, so that no response is ever cut or written past a frame.
  Result<void> start(PacketCallback onPacket) override;
  void stop() override;
  bool send(const std::uint8_t* data, std::size_t n) override;

  // Success when every packet of the configuration fits one frame.
  static Result<void> checkFits(const SlaveConfig& config);

private:
  void onFrames(std::span<const hal::CanFrame> frames) override;

  hal::ICanChannel& channel_;
  SlaveConfig config_;
  PacketCallback onPacket_; // set before the channel opens; read by its receive thread
};

} // namespace q7::sim
