#pragma once

// A ScriptedSim on UDP/IP loopback: the master reaches it at 127.0.0.1 and
// port().
//
// Header only: link q7_sim.

#include <cstdint>
#include <memory>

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
