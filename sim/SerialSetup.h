#pragma once

#include "sim/SerialSlaveServer.h"
#include "sim/SimModel.h"
#include "sim/SimOptions.h"
#include "sim/XcpSlave.h"

namespace q7::sim {

// --serial PATH makes PATH a link to the pseudo terminal; "-" makes none.
SerialServerConfig serialServerConfig(const SimOptions& options);

// The serial-line set-up of q7-sim: serves XCP on a pseudo terminal until the
// stop flag is set. Returns the exit code.
int runSerialSimulator(const SimOptions& options, SimModel model, const SlaveConfig& slave);

} // namespace q7::sim
