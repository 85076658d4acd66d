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
// list reads the A2L file of the configuration, whatever its link says.
int cmdList(const session::SessionConfig& config, const ClientOptions& options);
// The A2L reader's warnings in the log.
void logA2lWarnings(const a2l::A2lFile& file);
// 1 when a command of it went unanswered (the DAQ queries, GET_STATUS).
int cmdInfo(session::Session& session, const xcp::ConnectInfo& connectInfo);
// The time stamp tick of info's DAQ line in milliseconds: "1.000", "0.001",
// "0.000001".
std::string formatTickMs(std::uint64_t tickNs);
int cmdGet(session::Session& session, const ClientOptions& options);
int cmdSet(session::Session& session, const ClientOptions& options);
// Connects the session and runs a DAQ measurement until the duration, a stop
// signal, a failed session, a closed output or a failed recording write; 2
// when it ended with the link lost (the session failed or still reconnecting,
// or a stop without an answer), when another master's packets stopped the
// values, when data the ECU sent was lost (the last line then says
// "data missing: ..." with the losses by kind), when the time of records
// is uncertain (their short time stamps wrapped across a stretch too long
// to count the wraps by), or when the recording dropped records; 1 after a
// failed write (output or recording), kNotConnected when the connect failed
// (or the recording directory was refused before it) and
// kMeasureNotStarted when the measurement could not start (exit code 1 for
// both). A connect or a start that the slave kept waiting past a stop signal
// or the time limit ends with 2.
constexpr int kMeasureNotStarted = -1;
constexpr int kNotConnected = -2;
int cmdMeasure(session::Session& session, const ClientOptions& options, Console& console);
// The text console of a serial link; connects by itself and disconnects.
int cmdConsole(session::Session& session, double seconds);

} // namespace q7::tools
