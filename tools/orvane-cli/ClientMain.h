#pragma once

namespace q7::tools {

// orvane-cli [global options] SUBCOMMAND ...: the command-line client for one
// ECU. Returns the exit code: 0 success, 1 failure, 2 a measurement whose
// session failed, or the option parser's own code.
int clientMain(int argc, char** argv);

} // namespace q7::tools
