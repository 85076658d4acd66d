#pragma once

namespace q7::sim {

class Simulator;

// The q7-sim program: parses the command line, writes the A2L file when asked
// and serves XCP until SIGINT or SIGTERM. Returns the process exit code.
int simMain(int argc, char** argv);

// Waits until the stop flag is set, printing the slave's statistics every
// second when verbose is set; then stops the simulator.
void runStatusLoop(const bool& verbose, Simulator& simulator);

} // namespace q7::sim
