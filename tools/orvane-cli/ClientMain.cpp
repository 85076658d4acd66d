#include "tools/orvane-cli/ClientMain.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "tools/orvane-cli/ClientOptions.h"
#include "tools/orvane-cli/Commands.h"
#include "tools/orvane-cli/Console.h"

namespace q7::tools {

namespace {

// Disconnects a connected session before the console it reports to goes away.
int runConnected(session::Session& session, const ClientOptions& options, const ClientSubcommands& sub,
                 Console& console) {
  if (!sub.info->parsed() && !sub.get->parsed() && !sub.set->parsed()) {
    // measure connects by itself, under its time limit.
    int code = cmdMeasure(session, options, console);
    if (code == kNotConnected) return 1;
    // A measurement that could not start is a failure of the client; the
    // session still ends, so that no ECU is left connected.
    if (code == kMeasureNotStarted) code = 1;
    session.disconnect();
    return code;
  }
  const auto connected = session.connect();
  if (!connected) return printError("connect", connected.error());
  int code = 0;
  if (sub.info->parsed())
    code = cmdInfo(session, connected.value());
  else if (sub.get->parsed())
    code = cmdGet(session, options);
  else
    code = cmdSet(session, options);
  session.disconnect();
  return code;
}

int runSubcommand(const ClientOptions& options, const ClientSubcommands& sub) {
  auto effective = formEffectiveConfig(options);
  if (!effective) {
    std::fprintf(stderr, "%s\n", effective.error().text().c_str());
    return 1;
  }
  const session::SessionConfig& config = effective.value();
  if (sub.saveConfig->parsed()) return cmdSaveConfig(config, options.outputFile);
  // Needs the A2L file only: no session, so no link either.
  if (sub.list->parsed()) return cmdList(config, options);

  auto created = session::createStandaloneSession(config, {});
  if (!created) return printError("session", created.error());
  std::unique_ptr<session::Session> session = std::move(created).value();
  logA2lWarnings(session->a2l());

  // The session may call its listener from its own threads until it is
  // destroyed, so it goes before the console does.
  Console console;
  session->setListener(&console);
  int code = 0;
  if (sub.console->parsed())
    code = cmdConsole(*session, options.consoleSeconds);
  else
    code = runConnected(*session, options, sub, console);
  session.reset();
  return code;
}

} // namespace

int clientMain(int argc, char** argv) {
  CLI::App app{"orvane-cli - XCP measurement and calibration of an ECU on CAN, UDP/IP or a serial line",
               "orvane-cli"};
  app.footer("Exit status: 0 done; 1 failed: the configuration, the link or the connect, a name or value\n"
             "that could not be read or written, a measurement that could not start or whose output or\n"
             "recording failed; 2 a measurement that ended without its ECU (the link lost, or a connect,\n"
             "start or stop that the ECU kept pending) or with data missing: data the ECU sent that was\n"
             "lost on the way or came damaged.");
  ClientOptions options;
  const ClientSubcommands sub = addClientOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  logger()->set_level(options.verbose ? spdlog::level::debug : spdlog::level::warn);
  // A closed output or a file-size limit must fail the write, never kill the
  // client with the ECU still sending DAQ and the recording not closed.
  platform::ignoreOutputSignals();
  int code = runSubcommand(options, sub);
  // Results lost to a closed or full output are no success.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    std::fprintf(stderr, "cannot write the output\n");
    code = 1;
  }
  return code;
}

} // namespace q7::tools
