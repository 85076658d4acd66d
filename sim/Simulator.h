#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Result.h"
#include "sim/PacketServer.h"
#include "sim/SimModel.h"
#include "sim/UdpSlaveServer.h"
#include "sim/XcpSlave.h"

namespace q7::sim {

// One running simulated ECU: the model, the XCP slave on a packet server, and
// the "sim-tick" thread that steps the model and the DAQ events every 1 ms.
// Other transports (a CAN channel, a serial line) come in as packet servers.
// Neither copied nor moved: the slave refers to the model member and the
// packet function to the server.
class Simulator {
public:
  // XCP on UDP/IP, serving one master at a time (MasterGuard); what it
  // decides about other masters goes to standard error.
  Simulator(SimModel model, UdpServerConfig server, SlaveConfig slave);
  // Any other packet server; the simulator owns it.
  Simulator(SimModel model, std::unique_ptr<IPacketServer> server, SlaveConfig slave);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts the server with a callback into the slave, then the tick thread.
  // The server's error is passed on unchanged; nothing is left running then.
  Result<void> start();
  void stop();
  bool running() const { return running_.load(); }

  XcpSlave& slave() { return slave_; }
  const XcpSlave& slave() const { return slave_; }
  SimModel& model() { return model_; }
  std::uint64_t ticks() const { return ticks_.load(); }
  // Null unless built for UDP/IP.
  UdpSlaveServer* udpServer() const { return udpServer_; }
  IPacketServer* server() const { return server_.get(); }

private:
  void tickLoop();

  SimModel model_;
  std::unique_ptr<IPacketServer> server_;
  UdpSlaveServer* udpServer_ = nullptr;
  XcpSlave slave_;
  std::thread tickThread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> ticks_{0};
};

} // namespace q7::sim
