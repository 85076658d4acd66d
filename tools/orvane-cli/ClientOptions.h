#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "session/SessionConfig.h"

// CLI11 costs seconds in each file that includes it: only the files that
// build or read a command line include it.
namespace CLI {
class App;
}

namespace q7::tools {

// Every value of the client's command line; texts are empty and numbers carry
// their "not given" marks when an option is absent.
struct ClientOptions {
  std::string configFile;
  std::string a2lFile;
  std::string interfaceName;
  std::string udpText;
  std::string serialText;
  std::string cmdIdText;
  std::string resIdText;
  std::string reconnectText;
  std::int32_t resetDelayMs = -1; // negative: keep the configuration's delay
  std::uint32_t bitrate = 0;      // 0: keep the configuration's bit rate
  bool noShortUpload = false;
  bool verbose = false;

  // list
  std::string pattern;
  bool onlyParameters = false;
  bool onlyMeasurements = false;
  // get
  std::vector<std::string> names;
  // set
  std::vector<std::string> assignments;
  bool allowMeasurements = false;
  // measure
  std::vector<std::string> signals;
  double durationSeconds = 0;
  std::string recordDir;
  std::uint64_t printEvery = 100;
  // console
  double consoleSeconds = 0;
  // save-config
  std::string outputFile;
};

// The subcommands, registered on the parser by addClientOptions.
struct ClientSubcommands {
  CLI::App* info = nullptr;
  CLI::App* list = nullptr;
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;
  CLI::App* measure = nullptr;
  CLI::App* console = nullptr;
  CLI::App* saveConfig = nullptr;
};

// Registers the global options and the seven subcommands, bound to `options`;
// exactly one subcommand is required.
ClientSubcommands addClientOptions(CLI::App& app, ClientOptions& options);

// HOST[:PORT] of --udp: a port only after the last colon of "[host]:port" or
// of a text with one colon; "[host]" loses its brackets.
struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
};
Result<HostPort> parseHostPort(const std::string& text);

// PORT[:BAUD] of --serial: a baud rate only when the last colon is followed by
// decimal digits alone, so "COM3:fast" is a port name.
struct SerialPortText {
  std::string port;
  std::optional<std::uint32_t> baudrate;
};
Result<SerialPortText> parseSerialText(const std::string& text);

// A CAN identifier in C notation (0x hexadecimal, leading 0 octal, else
// decimal), bit 31 marking a 29-bit identifier as in A2L files.
Result<std::uint32_t> parseCanIdText(const std::string& optionName, const std::string& text);

// The configuration the session is made from: the -c file (or the defaults)
// with the command-line options laid over it. The error's text is the whole
// line the client prints.
Result<session::SessionConfig> formEffectiveConfig(const ClientOptions& options);

} // namespace q7::tools
