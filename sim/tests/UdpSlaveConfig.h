#pragma once

#include "sim/XcpSlave.h"

namespace q7::sim {

// The slave as a simulator on UDP/IP offers it: command frames of up to 255
// bytes and DTOs of up to 1024, the rest as SlaveConfig leaves it.
inline SlaveConfig udpSlaveConfig() {
  SlaveConfig slave;
  slave.maxCto = 255;
  slave.maxDto = 1024;
  return slave;
}

} // namespace q7::sim
