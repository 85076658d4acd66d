#pragma once

#include <string>

#include "platform/Result.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "tools/orvane-cli/ClientOptions.h"
#include "tools/orvane-cli/Console.h"

namespace q7::tools {

// Writes "context: text" (or the text alone) of the error to standard error;
// returns 1, the exit code of a failure.
int printError(const std::string& context, const Error& error);

// The subcommands; each returns its exit code. Only list and save-config run
// without a connection; info, get and set expect a connected session.
int cmdSaveConfig(const session::SessionConfig& config, const std::string& outputFile);
int cmdList(session::Session& session, const ClientOptions& options);
int cmdInfo(session::Session& session, const xcp::ConnectInfo& connectInfo);
int cmdGet(session::Session& session, const ClientOptions& options);
int cmdSet(session::Session& session, const ClientOptions& options);
// Runs a DAQ measurement on the connected session until the duration, a stop
// signal or a failed session; 2 when the session ended failed, and
// kMeasureNotStarted when the measurement could not start.
constexpr int kMeasureNotStarted = 1;
int cmdMeasure(session::Session& session, const ClientOptions& options, Console& console);
// The text console of a serial link; connects by itself and disconnects.
int cmdConsole(session::Session& session, double seconds);

} // namespace q7::tools
