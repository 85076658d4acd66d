/*
 * Declares the client's command line on a CLI11 app and turns the parsed options into one session
 * configuration. addClientOptions ties the options to fields of a ClientOptions, which the
 * caller's parse fills. formEffectiveConfig then loads the configuration file, if one is named,
 * and lays the given options over it. Addresses and CAN identifiers stay text until that second
 * step, where the parse functions here check them and return an error that names the option.
 */
#include "tools/orvane-cli/ClientOptions.h"

#include "platform/HexDigit.h"

#include <limits>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace q7::tools {

namespace {

// The whole text as digits of `base`; nothing when a character is no digit,
// the text is empty or the value exceeds `max`.
std::optional<std::uint64_t> parseDigits(std::string_view text, int base, std::uint64_t max) {
  // Refusing an empty text here also refuses a bare "0x", which parseCanIdText has cut down to
  // nothing.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = platform::hexDigitValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // Tested before multiplying, so the value cannot wrap. With max 65535 and base 10, 6553
    // followed by 5 passes, since (65535 - 5) / 10 = 6553; followed by 6 the limit is 6552 and the
    // text is refused. `max` must not be below a single digit, or the subtraction wraps.
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// An empty text is not a number: "host:" is therefore an error for --udp, while "port:" stays a
// plain port name for --serial.
bool allDecimalDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The parser reads an unsigned number with strtoull, which wraps "-3" to a
// huge value; such a text is refused instead.
const CLI::Validator kNoMinusSign(
    [](std::string& text) {
      // strtoull skips leading blanks, so " -3" has to be caught as well. To CLI11 an empty string
      // returned from a validator means accepted.
      const std::size_t first = text.find_first_not_of(" \t");
      return first != std::string::npos && text[first] == '-' ? std::string("must not be negative") : std::string();
    },
    "");

// An empty folder name (-r "$UNSET") would measure without recording.
const CLI::Validator kNotEmpty(
    [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "");

} // namespace

// The options keep references to the fields of `o`, so it must outlive the parse. The returned
// subcommand pointers belong to `app`; after the parse the caller asks them which one was given.
ClientSubcommands addClientOptions(CLI::App& app, ClientOptions& o) {
  app.add_option("-c,--config", o.configFile, "Session configuration (JSON)");
  app.add_option("--a2l", o.a2lFile, "A2L file (overrides the configuration)");
  app.add_option("-i,--interface", o.interfaceName, "CAN interface: a PCAN channel name, e.g. PCAN_USBBUS1");
  app.add_option("--udp", o.udpText, "XCP on UDP/IP: HOST[:PORT] (instead of a CAN interface)");
  app.add_option("--serial", o.serialText, "XCP over a serial line: PORT[:BAUD] (instead of a CAN interface)");
  app.add_option("--reset-delay", o.resetDelayMs,
                 "Serial: wait after opening the port in ms (default 2000, Arduino reset)");
  app.add_option("--cmd-id", o.cmdIdText, "CAN-ID master->ECU (A2L notation)");
  app.add_option("--res-id", o.resIdText, "CAN-ID ECU->master (A2L notation)");
  app.add_option("-b,--bitrate", o.bitrate, "CAN bitrate in bit/s (set by the tool)")->check(kNoMinusSign);
  app.add_flag("--no-short-upload", o.noShortUpload, "Do not use SHORT_UPLOAD (TKR, REQ-XCP-017)");
  app.add_option("--reconnect", o.reconnectText, "abort | retry | retry_forever");
  app.add_flag("-v,--verbose", o.verbose, "Log details");

  ClientSubcommands sub;
  sub.info = app.add_subcommand("info", "Connect and show ECU and DAQ information");

  sub.list = app.add_subcommand("list", "Search measurements/parameters in the A2L (no connection)");
  sub.list->add_option("pattern", o.pattern, "Part of the name (case-insensitive)");
  sub.list->add_flag("-p,--parameters", o.onlyParameters, "Only parameters");
  sub.list->add_flag("-m,--measurements", o.onlyMeasurements, "Only measurements");

  sub.get = app.add_subcommand("get", "Read values by name");
  sub.get->add_option("names", o.names, "MEASUREMENT or CHARACTERISTIC names")->required();

  sub.set = app.add_subcommand("set", "Write parameters: NAME=VALUE (number or verbal text)");
  sub.set->add_option("assignments", o.assignments, "NAME=VALUE")->required();
  // Short names belong to their subcommand: -m here permits writing measurements, while for list
  // it narrows the search.
  sub.set->add_flag("-m,--measurements", o.allowMeasurements,
                    "Also overwrite measurements (without READ_WRITE in the A2L)");

  sub.measure = app.add_subcommand("measure", "DAQ measurement with optional recording");
  sub.measure->add_option("-s,--signal", o.signals, "NAME or NAME@EVENT (default: configuration)");
  sub.measure->add_option("-t,--duration", o.durationSeconds, "Seconds (0 = until Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  sub.measure->add_option("-r,--record", o.recordDir, "Recording directory")->check(kNotEmpty);
  // capture_default_str copies the field's present value into the help text, so the default must
  // already be in `o` at this point.
  sub.measure->add_option("-p,--print-every", o.printEvery, "Print every n-th record per DAQ list (0 = none)")
      ->capture_default_str()
      ->check(kNoMinusSign);

  sub.console = app.add_subcommand("console", "Serial line: show the text output of the ECU, send lines from stdin");
  sub.console->add_option("-t,--duration", o.consoleSeconds, "Seconds (0 = until Ctrl-C or end of input)");

  sub.saveConfig = app.add_subcommand("save-config", "Write the effective configuration to a file");
  sub.saveConfig->add_option("file", o.outputFile, "Output file")->required();

  // Exactly one subcommand. clientMain's dispatch relies on it: what is none of the others is run
  // as measure.
  app.require_subcommand(1);
  return sub;
}

// The last colon separates a port only if it follows ']' in a bracketed text or is the only colon.
// "ecu:5555" gives host ecu and port 5555, and "[::1]:5555" gives ::1 and 5555. "::1" has several
// colons and no brackets, so all of it is the host.
Result<HostPort> parseHostPort(const std::string& text) {
  HostPort result;
  std::string host = text;
  const std::size_t colon = text.rfind(':');
  bool separatesPort = false;
  if (colon != std::string::npos) {
    if (!text.empty() && text.front() == '[')
      separatesPort = colon > 0 && text[colon - 1] == ']';
    else
      separatesPort = text.find(':') == colon;
  }
  if (separatesPort) {
    const std::string portText = text.substr(colon + 1);
    // Checked apart from the range so that the messages differ: "5x" is not a number, 70000 is out
    // of range.
    if (!allDecimalDigits(portText)) return invalidArgument("--udp " + text + ": the port is not a decimal number");
    const auto port = parseDigits(portText, 10, std::numeric_limits<std::uint16_t>::max());
    if (!port) return invalidArgument("--udp " + text + ": a UDP port is 0..65535");
    result.port = static_cast<std::uint16_t>(*port);
    host = text.substr(0, colon);
  }
  // Done after the port is cut off, and also for "[::1]" without a port, so the host is stored
  // without brackets in both cases.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  result.host = host;
  return result;
}

Result<SerialPortText> parseSerialText(const std::string& text) {
  SerialPortText result;
  result.port = text;
  const std::size_t colon = text.rfind(':');
  // A colon may be part of the port's name, so only an all-digit tail is taken as a baud rate.
  // "/dev/ttyUSB0:115200" is split, while "/dev/x:1.2" stays whole and is no error.
  if (colon != std::string::npos && allDecimalDigits(std::string_view(text).substr(colon + 1))) {
    const auto baud = parseDigits(std::string_view(text).substr(colon + 1), 10,
                                  std::numeric_limits<std::uint32_t>::max());
    if (!baud) return invalidArgument("--serial " + text + ": the baud rate does not fit 32 bits");
    result.baudrate = static_cast<std::uint32_t>(*baud);
    result.port = text.substr(0, colon);
  }
  return result;
}

// Reads C notation: "0x7E0" is 2016, "010" is 8 and "16" is 16. "08" is refused, since 8 is no
// octal digit.
Result<std::uint32_t> parseCanIdText(const std::string& optionName, const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  // Hexadecimal must be tested before octal, as both start with 0. A single "0" matches neither
  // and is read as decimal zero.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() >= 2 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  const auto id = parseDigits(digits, base, std::numeric_limits<std::uint32_t>::max());
  if (!id) return invalidArgument(optionName + " " + text + ": not a 32-bit number in C notation");
  // Bit 31 marks an extended identifier, which has 29 bits.
  if ((*id & 0x60000000u) != 0)
    return invalidArgument(optionName + " " + text + ": not a CAN identifier (bits 29 and 30 must be 0)");
  // The mark bit stays in the result: 0x80000123 passes unchanged, while 0x20000123 was refused
  // above.
  return static_cast<std::uint32_t>(*id);
}

Result<session::SessionConfig> formEffectiveConfig(const ClientOptions& o) {
  session::SessionConfig config;
  // Loaded first, so that the options below override the file. Without a file they apply to a
  // default SessionConfig.
  if (!o.configFile.empty()) {
    auto loaded = session::loadConnectionConfigFile(o.configFile);
    if (!loaded) return withContext("configuration", loaded.error());
    config = std::move(loaded).value();
  }
  if (!o.a2lFile.empty()) config.a2l = o.a2lFile;
  if (!o.interfaceName.empty()) config.can.interface = o.interfaceName;
  if (!o.udpText.empty()) {
    auto hostPort = parseHostPort(o.udpText);
    if (!hostPort) return hostPort.error();
    // Runs after the interface option was applied, so --udp wins over -i when both are given.
    config.can.interface.clear();
    // A serial port of the configuration would win over UDP/IP otherwise.
    config.serial.port.clear();
    config.udp.host = hostPort.value().host;
    // Without a port in the text the configured one stays.
    if (hostPort.value().port) config.udp.port = hostPort.value().port;
  }
  if (!o.serialText.empty()) {
    auto serial = parseSerialText(o.serialText);
    if (!serial) return serial.error();
    // This block comes after the one for --udp and clears its host, so --serial wins when both are
    // given.
    config.can.interface.clear();
    config.udp.host.clear();
    config.serial.port = serial.value().port;
    if (serial.value().baudrate) config.serial.baudrate = serial.value().baudrate;
  }
  // 0 is a real setting, no wait at all, so a negative value stands for an option not given.
  if (o.resetDelayMs >= 0) config.serial.resetDelayMs = o.resetDelayMs;
  if (!o.cmdIdText.empty()) {
    auto id = parseCanIdText("--cmd-id", o.cmdIdText);
    if (!id) return id.error();
    config.can.cmdId = id.value();
  }
  if (!o.resIdText.empty()) {
    auto id = parseCanIdText("--res-id", o.resIdText);
    if (!id) return id.error();
    config.can.resId = id.value();
  }
  // 0 stands for not given, so "-b 0" keeps the configured bitrate.
  if (o.bitrate != 0) config.can.bitrate = o.bitrate;
  // The flag can only switch SHORT_UPLOAD off; without it the configuration decides.
  if (o.noShortUpload) config.xcp.useShortUpload = false;
  // The names must match exactly, including case. An unknown one fails the whole configuration
  // instead of falling back to some policy.
  if (!o.reconnectText.empty()) {
    if (o.reconnectText == "abort")
      config.reconnect.policy = session::ReconnectPolicy::abort;
    else if (o.reconnectText == "retry")
      config.reconnect.policy = session::ReconnectPolicy::retry;
    else if (o.reconnectText == "retry_forever")
      config.reconnect.policy = session::ReconnectPolicy::retryForever;
    else
      return invalidArgument("unknown reconnect policy " + o.reconnectText);
  }
  return config;
}

} // namespace q7::tools
