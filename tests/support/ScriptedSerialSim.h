#pragma once

// The simulator's XCP slave in the test's own process on a pseudo terminal,
// with a script that sees every DTO before it goes on the line and says what
// goes instead: the DTO itself, nothing, or its frame with one byte flipped,
// dropped or inserted, as a noisy line does. Commands and responses pass
// unchanged, so a real master (orvane-cli --serial) configures DAQ as usual.
//
// Header only: link q7_sim.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Result.h"
#include "sim/A2lWriter.h"
#include "sim/SerialSetup.h"
#include "sim/SerialSlaveServer.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"
#include "tests/support/TestEnv.h"
#include "xcp/SerialFrame.h"

namespace q7::test {

class ScriptedSerialSim {
public:
  using Packet = std::vector<std::uint8_t>;
  enum class Damage : std::uint8_t { none, flipped, dropped, inserted };
  struct Out {
    Packet packet;
    Damage damage = Damage::none; // of one byte inside its frame
  };
  // Runs on the simulator's tick thread, one DTO at a time.
  using DtoScript = std::function<std::vector<Out>(const Packet& dto)>;

  // The terminal is reached through `link`, a symbolic link to it.
  ScriptedSerialSim(const std::filesystem::path& link, DtoScript script) {
    options_.serial = link.string();
    options_.statusMs = 0; // no text between frames: every bad frame is the script's
    auto server = std::make_unique<ScriptedServer>(sim::serialServerConfig(options_), std::move(script));
    simulator_ = std::make_unique<sim::Simulator>(sim::SimModel::createDefault(sim::modelOptions(options_)),
                                                  std::move(server), sim::slaveConfig(options_));
  }
  ~ScriptedSerialSim() { stop(); }
  ScriptedSerialSim(const ScriptedSerialSim&) = delete;
  ScriptedSerialSim& operator=(const ScriptedSerialSim&) = delete;

  Result<void> start() { return simulator_->start(); }
  // Joins the tick thread: the script's state may be read after it.
  void stop() { simulator_->stop(); }

  // The A2L file of the slave, as q7-sim writes it for the serial line.
  void writeA2l(const std::filesystem::path& file) const {
    writeFile(file, sim::writeA2l(simulator_->model(), simulator_->slave().config(), sim::a2lOptions(options_)));
  }

private:
  class ScriptedServer : public sim::IPacketServer {
  public:
    ScriptedServer(sim::SerialServerConfig config, DtoScript script) : serial_(config), script_(std::move(script)) {}
    Result<void> start(sim::PacketCallback onPacket) override { return serial_.start(std::move(onPacket)); }
    void stop() override { serial_.stop(); }
    bool send(const std::uint8_t* data, std::size_t n) override {
      // PIDs from 0xFC on are responses, errors, events and service requests.
      if (n == 0 || data[0] >= 0xFC) return serial_.send(data, n);
      bool sent = true;
      for (const Out& out : script_(Packet(data, data + n))) sent = sendOne(out) && sent;
      return sent;
    }

  private:
    bool sendOne(const Out& out) {
      if (out.damage == Damage::none) return serial_.send(out.packet.data(), out.packet.size());
      Packet frame;
      xcp::appendSerialFrame(frame, out.packet);
      // A byte inside the frame, between its delimiters; 0x55 is no zero
      // byte, so the frame keeps its length on the line where it is inserted.
      const std::size_t at = frame.size() / 2;
      switch (out.damage) {
      case Damage::flipped: frame[at] = static_cast<std::uint8_t>(frame[at] == 0x55 ? 0xAA : 0x55); break;
      case Damage::dropped: frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case Damage::inserted: frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), 0x55); break;
      case Damage::none: break;
      }
      return serial_.sendLineBytes(frame.data(), frame.size());
    }

    sim::SerialSlaveServer serial_;
    DtoScript script_;
  };

  sim::SimOptions options_;
  std::unique_ptr<sim::Simulator> simulator_;
};

} // namespace q7::test
