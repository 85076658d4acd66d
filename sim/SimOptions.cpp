/*
 * Declares the command line, checks the rules that span several options, and turns the parsed
 * values into the configurations of the CAN channel, model, slave, A2L file and UDP server.
 * addSimOptions binds each option to a field of SimOptions, so the fields hold the user's values
 * only after CLI11 has parsed. checkOptionRules belongs between parsing and the conversions,
 * because the narrowing casts in slaveConfig, a2lOptions and udpServerConfig rely on the ranges it
 * enforces. The transport follows from the fields udp and serial, and CAN is what remains when
 * neither is given.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <cmath>

#include <CLI/CLI.hpp>

#include "sim/SlaveEngine.h"

namespace q7::sim {

namespace {

constexpr std::uint32_t kBaseAddress = 0x10000;
constexpr std::uint32_t kExtendedBit = 0x80000000u;
constexpr std::uint32_t kDefaultImageSize = 44; // the 13 signals of the default model

// Rounds to the nearest per mille by adding a half before the cast cuts the rest: 0.8756 gives
// 876.1 and so 876.
std::uint16_t perMille(double fraction) { return static_cast<std::uint16_t>(1000.0 * fraction + 0.5); }

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

std::optional<std::string> checkCanId(const char* option, std::uint32_t value) {
  const bool extended = value & kExtendedBit;
  // Only bit 31 is removed, so stray bits 29 and 30 stay in the identifier and fail the range
  // check: 0x800 is refused, 0x80000800 passes, 0xA0000000 is refused.
  const std::uint32_t id = value & ~kExtendedBit;
  if (id > (extended ? 0x1FFFFFFFu : 0x7FFu))
    return std::string(option) + " " + hex(value) +
           ": not a CAN identifier (11 bits, or 29 bits with bit 31 set for an extended one)";
  return std::nullopt;
}

} // namespace

void addCanOptions(hal::CanChannelConfig& config, CanTimingOptions& timing, CLI::App& app) {
  app.add_option("interface", config.interfaceName,
                 "PCAN channel on CAN: PCAN_USBBUS1..16, PCAN_PCIBUS1..16 or PCAN_LANBUS1..16; with --udp write "
                 "\"udp\" here, with --serial \"serial\"")
      ->required();
  app.add_option("-b,--bitrate", timing.bitrate, "Nominal bit rate in bit/s (needed on CAN)");
  app.add_option("--sample-point", timing.samplePoint, "Nominal sample point, e.g. 0.875")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--fd", config.fd, "Enable CAN FD");
  app.add_option("-d,--data-bitrate", timing.dataBitrate, "Set CAN FD data bitrate in bit/s");
  app.add_option("--data-sample-point", timing.dataSamplePoint, "Data sample point, e.g. 0.75")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--listen-only", config.listenOnly, "Listen-only mode (no ACK, no transmit)");
}

void addSimOptions(CLI::App& app, SimOptions& o) {
  addCanOptions(o.can, o.timing, app);
  app.add_option("--cmd-id", o.cmdId, "CAN-ID master->slave (A2L notation, bit 31 = extended)")->capture_default_str();
  app.add_option("--res-id", o.resId, "CAN-ID slave->master (A2L notation, bit 31 = extended)")->capture_default_str();
  app.add_option("--a2l", o.a2lPath, "Write the matching A2L file");
  app.add_flag("--a2l-only", o.a2lOnly, "Only write the A2L file, do not start the simulation");
  app.add_option("--signals", o.signals, "Additional FLOAT32 load-test signals in the 1 ms event");
  app.add_option("--drop", o.drop, "Probability to drop a response (fault injection)")->check(CLI::Range(0.0, 1.0));
  app.add_option("--delay-us", o.delayUs, "Delay before each response in microseconds");
  app.add_flag("--motorola", o.motorola, "Use Motorola byte order");
  app.add_flag("--pad", o.pad, "Send all responses with DLC = MAX_DLC");
  app.add_option("--max-cto", o.maxCto, "MAX_CTO/MAX_DTO (default 8, CAN FD up to 64)");
  app.add_flag("-v,--verbose", o.verbose, "Print statistics every second");
  app.add_option("--udp", o.udp, "XCP on UDP/IP on this port instead of CAN (interface: \"udp\")");
  app.add_flag("--local", o.local, "UDP: only on 127.0.0.1 (reachable from this computer alone)");
  app.add_option("--serial", o.serial,
                 "XCP over a serial line on a pseudo terminal instead of CAN (interface: \"serial\"); PATH = "
                 "symbolic link to it (\"-\": none, the /dev/pts path is printed)");
  app.add_option("--baud", o.baud, "Serial: baud rate written to the A2L (a pty ignores it)")->capture_default_str();
  app.add_option("--status-ms", o.statusMs, "Serial: status text every N ms (0 = none)")->capture_default_str();
  app.add_option("--dbc", o.dbc, "Also send the messages of this DBC with test patterns (CAN only)");
  app.add_option("--dbc-cycle", o.dbcCycle, "Cycle of DBC messages without GenMsgCycleTime in ms")
      ->capture_default_str();
  app.add_flag("--no-xcp", o.noXcp, "Only send the DBC messages, no XCP slave");
}

std::uint64_t maxExtraSignals() {
  // The signals fill the space between the default model's 44 bytes and the event names at 4 bytes
  // each; an address at or above kEventNameBase would be read by UPLOAD as a name.
  const std::uint64_t space = xcpslave::Engine::kEventNameBase - kBaseAddress - kDefaultImageSize;
  return space / 4;
}

std::uint64_t measurableFloatSignals(const SlaveConfig& slave) {
  using xcpslave::Engine;
  constexpr std::size_t kFloatSize = 4;
  constexpr std::size_t kMaxEntriesInOdt = 255;
  const std::size_t dto = std::min<std::size_t>(slave.maxDto, Engine::kMaxDtoLength);
  const std::size_t payload = dto > 1 ? dto - 1 : 0; // after the PID
  // The time stamp shrinks only the first ODT, and the comparison keeps the unsigned subtraction
  // from wrapping. With maxDto 8 and a 2-byte stamp the payload is 7, so the first ODT holds (7 -
  // 2) / 4 = 1 float; with a 4-byte stamp it holds none.
  const std::size_t first = payload > slave.timestampSize ? (payload - slave.timestampSize) / kFloatSize : 0;
  const std::size_t perOdt = std::min(payload / kFloatSize, kMaxEntriesInOdt);
  return std::min<std::uint64_t>(Engine::kMaxEntries, std::min(first, kMaxEntriesInOdt) + (Engine::kMaxOdts - 1) * perOdt);
}

std::optional<std::string> checkOptionRules(const SimOptions& o) {
  if (o.noXcp && o.dbc.empty()) return "--no-xcp needs --dbc";
  if (!o.dbc.empty() && (o.onUdp() || !o.serial.empty())) return "--dbc needs a CAN interface, not --udp or --serial";
  // Tests the serial text itself, since onSerial() is already false once a UDP port is given.
  if (o.dbc.empty() && o.onUdp() && !o.serial.empty()) return "--udp and --serial exclude each other";

  // Numbers that do not fit their fields are refused rather than cut.
  if (o.udp < -1 || o.udp > 65535) return "--udp " + std::to_string(o.udp) + ": a UDP port is 0..65535";
  // slaveConfig narrows this to 8 bits, where 256 would become 0. The lower bound leaves room for
  // the 8-byte answers, such as the one to CONNECT, which are written whatever maxCto is.
  if (o.maxCto != 0 && (o.maxCto < 8 || o.maxCto > 255))
    return "--max-cto " + std::to_string(o.maxCto) + ": must be 8..255 (0 lets the transport decide)";
  if (o.signals > maxExtraSignals())
    return "--signals " + std::to_string(o.signals) + ": more than the ECU address space holds (at most " +
           std::to_string(maxExtraSignals()) + ")";
  if (o.onCan()) {
    if (auto problem = checkCanId("--cmd-id", o.cmdId)) return problem;
    if (auto problem = checkCanId("--res-id", o.resId)) return problem;
  }
  return std::nullopt;
}

void applyCanTiming(hal::CanChannelConfig& config, const CanTimingOptions& timing) {
  // A rate of 0 leaves the channel's own timing as it is, and a sample point given without its
  // rate is dropped.
  if (timing.bitrate != 0) config.nominal = hal::CanBitTiming{timing.bitrate, perMille(timing.samplePoint)};
  if (timing.dataBitrate != 0) config.data = hal::CanBitTiming{timing.dataBitrate, perMille(timing.dataSamplePoint)};
}

SimModel::Options modelOptions(const SimOptions& o) {
  SimModel::Options options;
  options.baseAddress = kBaseAddress;
  options.motorola = o.motorola;
  options.extraSignals = o.signals;
  return options;
}

SlaveConfig slaveConfig(const SimOptions& o) {
  SlaveConfig config;
  // Splits the A2L notation: 0x80000123 becomes identifier 0x123 with the extended flag set.
  config.cmdId = o.cmdId & ~kExtendedBit;
  config.cmdExtended = o.cmdId & kExtendedBit;
  config.resId = o.resId & ~kExtendedBit;
  config.resExtended = o.resId & kExtendedBit;
  config.fd = o.can.fd;
  if (o.maxCto != 0) config.maxCto = static_cast<std::uint8_t>(o.maxCto);
  else if (!o.onCan()) config.maxCto = 255;
  else config.maxCto = o.can.fd ? 64 : 8;
  // maxDto is wider than the one-byte maxCto, so UDP measurements can use 1024 bytes while
  // commands stay at 255 or less.
  config.maxDto = o.onUdp() ? 1024 : config.maxCto;
  config.pad = o.pad;
  config.daqEvents = true;
  // Two bytes on CAN keep room for a float in the first ODT: 8 - 1 - 2 leaves 5 bytes, while a
  // 4-byte stamp would leave 3.
  config.timestampSize = o.onCan() ? 2 : 4;
  config.dropProbability = o.drop;
  config.responseDelayUs = o.delayUs;
  return config;
}

A2lOptions a2lOptions(const SimOptions& o) {
  A2lOptions options;
  options.project = "ORVANE_SIM";
  options.module = "SIM";
  options.bitrate = o.timing.bitrate != 0 ? o.timing.bitrate : 500000;
  options.dataBitrate = o.timing.dataBitrate;
  options.timeoutsMs = {1000, 1000, 1000, 1000, 1000, 1000, 200};
  options.udp = o.onUdp();
  options.udpPort = o.onUdp() ? static_cast<std::uint16_t>(o.udp) : 5555;
  options.udpAddress = o.onUdp() ? "127.0.0.1" : "";
  options.serialBaud = o.serial.empty() ? 0 : o.baud;
  return options;
}

UdpServerConfig udpServerConfig(const SimOptions& o) {
  // Meaningful only when a port was given: the default -1 would be cast to 65535.
  return UdpServerConfig{static_cast<std::uint16_t>(o.udp), o.local};
}

} // namespace q7::sim
