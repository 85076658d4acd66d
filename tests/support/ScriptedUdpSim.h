#pragma once

// A ScriptedSim on UDP/IP loopback: the master reaches it at 127.0.0.1 and
// port().
//
// Header only: link q7_sim.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sim/UdpSlaveServer.h"
#include "tests/support/ScriptedSim.h"

namespace q7::test {

class ScriptedUdpSim : public ScriptedSim {
public:
  // loadSignals: the FLOAT32 load-test signals of q7-sim's --signals.
  explicit ScriptedUdpSim(DtoScript script, std::uint64_t loadSignals = 0)
      : ScriptedSim(udpOptions(loadSignals), std::make_unique<sim::UdpSlaveServer>(sim::udpServerConfig(udpOptions(0))),
                    std::move(script)) {}

  std::uint16_t port() const { return udp().boundPort(); }
  // From a script: n packets of the slave are lost on the way, their CTR
  // values used up.
  void loseOnTheWay(std::uint16_t n = 1) { udp().skipCounter(n); }

  // The bytes waiting in the receive queue of the master's socket, the one
  // connected to this slave's port (kernel accounting: a datagram of a few
  // bytes takes a kilobyte or more); nullopt while no such socket is there.
  // A script that floods the master waits on it as a slave waits for a
  // master's flow control, so that a master held back on a busy machine
  // loses nothing in its receive buffer.
  std::optional<std::uint64_t> masterQueueBytes() const {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column names
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port()));
    while (std::getline(table, line)) {
      // sl local_address rem_address st tx_queue:rx_queue ..., all in hex
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues) || remote != wanted) continue;
      const std::size_t colon = queues.find(':');
      if (colon == std::string::npos) continue;
      return std::stoull(queues.substr(colon + 1), nullptr, 16);
    }
    return std::nullopt;
  }

  // Waits, as a slave waits for a master's flow control, until the master's
  // receive queue holds at most queuedAtMost bytes; a master that has gone
  // takes its socket along, and the wait with it.
  void waitForRoom(std::uint64_t queuedAtMost) const {
    for (auto queued = masterQueueBytes(); queued && *queued > queuedAtMost; queued = masterQueueBytes())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

private:
  static sim::SimOptions udpOptions(std::uint64_t loadSignals) {
    sim::SimOptions options;
    options.udp = 0;
    options.local = true;
    options.signals = loadSignals;
    return options;
  }
  sim::UdpSlaveServer& udp() const { return static_cast<sim::UdpSlaveServer&>(link()); }
  sim::A2lOptions a2lOptions() const override {
    sim::A2lOptions a2l = ScriptedSim::a2lOptions();
    a2l.udpPort = port();
    return a2l;
  }
};

} // namespace q7::test
