#pragma once

// The simulator's XCP slave in the test's own process on UDP/IP loopback,
// with a script that sees every DTO before it leaves and sends what it
// returns instead: the DTO itself, and stale, repeated or forged ones, as a
// slave that misbehaves after CONNECT sends them. Commands and responses pass
// unchanged, so a real master (orvane-cli) configures DAQ as usual.
//
// Header only: link q7_sim.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Result.h"
#include "sim/A2lWriter.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"
#include "tests/support/TestEnv.h"

namespace q7::test {

class ScriptedUdpSim {
public:
  using Packet = std::vector<std::uint8_t>;
  // Runs on the simulator's tick thread, one DTO at a time.
  using DtoScript = std::function<std::vector<Packet>(const Packet& dto)>;

  explicit ScriptedUdpSim(DtoScript script) {
    options_.udp = 0;
    options_.local = true;
    auto server = std::make_unique<ScriptedServer>(sim::udpServerConfig(options_), std::move(script));
    server_ = server.get();
    simulator_ = std::make_unique<sim::Simulator>(sim::SimModel::createDefault(sim::modelOptions(options_)),
                                                  std::move(server), sim::slaveConfig(options_));
  }
  ~ScriptedUdpSim() { stop(); }
  ScriptedUdpSim(const ScriptedUdpSim&) = delete;
  ScriptedUdpSim& operator=(const ScriptedUdpSim&) = delete;

  Result<void> start() { return simulator_->start(); }
  // Joins the tick thread: the script's state may be read after it.
  void stop() { simulator_->stop(); }
  std::uint16_t port() const { return server_->udp.boundPort(); }

  // The A2L file of the slave, with its address and port, as q7-sim writes it.
  void writeA2l(const std::filesystem::path& file) const {
    sim::A2lOptions a2l = sim::a2lOptions(options_);
    a2l.udpPort = port();
    writeFile(file, sim::writeA2l(simulator_->model(), simulator_->slave().config(), a2l));
  }

private:
  class ScriptedServer : public sim::IPacketServer {
  public:
    ScriptedServer(sim::UdpServerConfig config, DtoScript script) : udp(config), script_(std::move(script)) {}
    Result<void> start(sim::PacketCallback onPacket) override { return udp.start(std::move(onPacket)); }
    void stop() override { udp.stop(); }
    bool send(const std::uint8_t* data, std::size_t n) override {
      // PIDs from 0xFC on are responses, errors, events and service requests.
      if (n == 0 || data[0] >= 0xFC) return udp.send(data, n);
      bool sent = true;
      for (const Packet& packet : script_(Packet(data, data + n))) sent = udp.send(packet.data(), packet.size()) && sent;
      return sent;
    }

    sim::UdpSlaveServer udp;

  private:
    DtoScript script_;
  };

  sim::SimOptions options_;
  ScriptedServer* server_ = nullptr;
  std::unique_ptr<sim::Simulator> simulator_;
};

} // namespace q7::test
