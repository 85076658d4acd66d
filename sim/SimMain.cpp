#include "sim/SimMain.h"

#include "dbc/DbcReader.h"
#include "platform/FileReplacement.h"
#include "platform/PcanAdapter.h"
#include "sim/A2lWriter.h"
#include "sim/CanSlaveServer.h"
#include "sim/DbcTransmitter.h"
#include "sim/SerialSetup.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"
#include "sim/SlaveEngine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

namespace q7::sim {

namespace {

std::atomic<bool> stopFlag{false};
// The main thread's signal mask while it waits: SIGINT and SIGTERM open.
sigset_t waitMask;

extern "C" void onStopSignal(int) { stopFlag.store(true); }

// From here on SIGINT and SIGTERM reach only the main thread, and only while
// it waits: the threads started later inherit the blocked mask, so a signal
// always cuts the main thread's wait short.
void installStopHandlers() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}

// Sleeps one second; false when the stop flag ended the wait early.
bool waitOneSecond() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (stopFlag.load()) return false;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // Opens the stop signals only for the wait itself, so none slips in
    // between the test of the flag and the sleep.
    ::ppoll(nullptr, 0, &timeout, &waitMask);
  }
}

bool writeA2lFile(const SimOptions& options, const SimModel& model, const SlaveConfig& slave, A2lOptions a2l) {
  // Replaced, not rewritten in place: a tool that reads the file meanwhile
  // sees the old description or the new one, never half of one.
  if (auto written = platform::replaceFile(options.a2lPath, writeA2l(model, slave, a2l)); !written) {
    std::fprintf(stderr, "error: %s\n", written.error().text().c_str());
    return false;
  }
  std::fprintf(stderr, "A2L written to %s (%zu variables)\n", options.a2lPath.c_str(), model.signals().size());
  return true;
}

int runUdp(const SimOptions& options, SimModel model, const SlaveConfig& slave) {
  // With port 0 the system chooses the port: the A2L file must name the port
  // actually bound, so it is written once the server runs.
  const bool a2lAfterBind = !options.a2lPath.empty() && options.udp == 0;
  Simulator simulator(std::move(model), udpServerConfig(options), slave);
  if (auto started = simulator.start(); !started) {
    std::fprintf(stderr, "error: %s\n", started.error().text().c_str());
    return 1;
  }
  const unsigned port = simulator.udpServer()->boundPort();
  if (a2lAfterBind) {
    A2lOptions a2l = a2lOptions(options);
    a2l.udpPort = static_cast<std::uint16_t>(port);
    if (!writeA2lFile(options, simulator.model(), slave, a2l)) {
      simulator.stop();
      return 1;
    }
  }
  std::fprintf(stderr, "q7-sim running on UDP port %u, Ctrl-C to stop\n", port);
  runStatusLoop(options.verbose, simulator);
  return 0;
}

// The channel's frame sink while only the DBC transmitter uses the channel.
class NoSink : public hal::IFrameSink {
public:
  void onFrames(std::span<const hal::CanFrame>) override {}
};

// The --dbc file, with its warnings printed; nothing after an error.
std::optional<dbc::Database> loadDbc(const std::string& path) {
  auto database = dbc::load(std::filesystem::path(path));
  if (!database) {
    std::fprintf(stderr, "error: %s\n", database.error().text().c_str());
    return std::nullopt;
  }
  for (const auto& warning : database.value().warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  // Without messages the transmitter would send nothing, forever.
  if (database.value().messages.empty()) {
    std::fprintf(stderr, "error: %s: no messages to send\n", path.c_str());
    return std::nullopt;
  }
  return std::move(database).value();
}

// A DBC message on one of the slave's own XCP identifiers: the master would
// take its frames for commands, answers or DTOs of the slave.
std::optional<std::string> clashWithXcpIdentifiers(const dbc::Database& database, const SlaveConfig& slave) {
  for (const dbc::Message& message : database.messages) {
    const char* role = nullptr;
    if (message.id == slave.resId && message.extended == slave.resExtended) role = "response";
    else if (message.id == slave.cmdId && message.extended == slave.cmdExtended) role = "command";
    if (role == nullptr) continue;
    char text[256];
    std::snprintf(text, sizeof text,
                  "DBC message %s (0x%X) is on the XCP %s identifier of this ECU: a master would take its frames "
                  "for XCP packets (move the message, or the XCP identifiers with --cmd-id/--res-id)",
                  message.name.c_str(), static_cast<unsigned>(message.id), role);
    return std::string(text);
  }
  return std::nullopt;
}

// On CAN: the DBC transmitter alone (--no-xcp), or beside the XCP slave.
int runCan(const SimOptions& options, SimModel model, const SlaveConfig& slave,
           std::optional<dbc::Database> database) {
  NoSink noSink;
  auto opened = hal::pcanAdapter().openChannel(options.can);
  if (!opened) {
    std::fprintf(stderr, "error: %s\n", opened.error().text().c_str());
    return 1;
  }
  hal::ICanChannel& channel = *opened.value();
  std::unique_ptr<Simulator> simulator;
  if (options.noXcp) {
    channel.setFrameSink(&noSink);
    if (auto started = channel.open(); !started) {
      std::fprintf(stderr, "error: %s\n", started.error().text().c_str());
      return 1;
    }
  } else {
    // The simulator borrows the channel: the server opens and closes it.
    simulator = std::make_unique<Simulator>(std::move(model), std::make_unique<CanSlaveServer>(channel, slave), slave);
    if (auto started = simulator->start(); !started) {
      std::fprintf(stderr, "error: %s\n", started.error().text().c_str());
      return 1;
    }
    std::fprintf(stderr, "q7-sim running on %s (CMD 0x%X, RES 0x%X), Ctrl-C to stop\n",
                 options.can.interfaceName.c_str(), static_cast<unsigned>(options.cmdId),
                 static_cast<unsigned>(options.resId));
  }

  std::unique_ptr<DbcTransmitter> transmitter;
  if (database && !options.can.fd) {
    // A classic frame carries 8 bytes: the rest of such a message would be
    // cut off without a word, and its signals there missed by every listener.
    for (const dbc::Message& message : database->messages) {
      const std::size_t length = DbcTransmitter::payloadLength(message);
      if (message.size <= 8) continue;
      std::fprintf(stderr,
                   "warning: DBC message %s (0x%X) needs %zu bytes, a classic CAN frame carries 8: it is sent cut "
                   "to 8 bytes, its signals past byte 8 reach nobody (--fd sends it whole)\n",
                   message.name.c_str(), static_cast<unsigned>(message.id), length);
    }
  }
  if (database) {
    transmitter = std::make_unique<DbcTransmitter>(std::move(*database), &channel,
                                                   DbcTransmitter::Options{options.dbcCycle, options.can.fd});
    transmitter->start();
    std::fprintf(stderr, "sending %zu DBC message(s) from %s on %s, Ctrl-C to stop\n", transmitter->messageCount(),
                 options.dbc.c_str(), options.can.interfaceName.c_str());
  }
  while (!stopFlag.load()) {
    if (!waitOneSecond() || !options.verbose) continue;
    if (transmitter)
      std::fprintf(stderr, "DBC frames=%llu errors=%llu\n",
                   static_cast<unsigned long long>(transmitter->framesSent()),
                   static_cast<unsigned long long>(transmitter->sendErrors()));
    if (simulator) {
      const SlaveStats stats = simulator->slave().stats();
      std::fprintf(stderr, "connected=%d commands=%llu responses=%llu dropped=%llu ticks=%llu\n",
                   simulator->slave().isConnected() ? 1 : 0, static_cast<unsigned long long>(stats.commands),
                   static_cast<unsigned long long>(stats.responses), static_cast<unsigned long long>(stats.dropped),
                   static_cast<unsigned long long>(simulator->ticks()));
    }
  }
  if (transmitter) transmitter->stop();
  if (simulator)
    simulator->stop();
  else
    channel.close();
  transmitter.reset();
  return 0;
}

int run(int argc, char** argv) {
  SimOptions options;
  CLI::App app{"q7-sim - simulated XCP on CAN, UDP/IP or serial ECU", ""};
  addSimOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  if (auto problem = checkOptionRules(options)) {
    std::fprintf(stderr, "error: %s\n", problem->c_str());
    return 1;
  }
  std::optional<dbc::Database> database;
  if (!options.dbc.empty()) {
    database = loadDbc(options.dbc);
    if (!database) return 1;
  }
  applyCanTiming(options.can, options.timing);

  SimModel model = SimModel::createDefault(modelOptions(options));
  const SlaveConfig slave = slaveConfig(options);
  if (database && options.onCan() && !options.noXcp) {
    if (auto clash = clashWithXcpIdentifiers(*database, slave)) {
      std::fprintf(stderr, "error: %s\n", clash->c_str());
      return 1;
    }
  }
  // --signals may ask for more than the slave's DAQ tables hold: the A2L
  // names them all, but a measurement of too many fails only when a client
  // asks for it, far from this command line.
  const std::uint64_t measurable = measurableFloatSignals(slave);
  if (model.signals().size() > measurable)
    std::fprintf(stderr, "note: %zu signals, but one measurement takes at most %llu FLOAT32 signals "
                         "(%zu ODT entries, %zu ODTs of %u bytes)\n",
                 model.signals().size(), static_cast<unsigned long long>(measurable), xcpslave::Engine::kMaxEntries,
                 xcpslave::Engine::kMaxOdts,
                 static_cast<unsigned>(std::min<std::size_t>(slave.maxDto, xcpslave::Engine::kMaxDtoLength)));
  const bool a2lAfterBind = options.onUdp() && options.udp == 0 && !options.a2lOnly;
  if (!options.a2lPath.empty() && !a2lAfterBind && !writeA2lFile(options, model, slave, a2lOptions(options)))
    return 1;
  if (options.a2lOnly) return 0;

  installStopHandlers();
  if (options.onUdp()) return runUdp(options, std::move(model), slave);
  if (options.onSerial()) return runSerialSimulator(options, std::move(model), slave);
  return runCan(options, std::move(model), slave, std::move(database));
}

} // namespace

void runStatusLoop(const bool& verbose, Simulator& simulator) {
  for (;;) {
    if (stopFlag.load()) {
      simulator.stop();
      return;
    }
    if (!waitOneSecond()) continue;
    if (verbose) {
      const SlaveStats stats = simulator.slave().stats();
      std::fprintf(stderr, "connected=%d commands=%llu responses=%llu dtos=%llu\n",
                   simulator.slave().isConnected() ? 1 : 0, static_cast<unsigned long long>(stats.commands),
                   static_cast<unsigned long long>(stats.responses), static_cast<unsigned long long>(stats.dtos));
    }
  }
}

int simMain(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "error: out of memory\n");
    return 1;
  }
}

} // namespace q7::sim
