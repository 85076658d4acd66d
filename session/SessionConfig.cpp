/*
 * Reads a session's connection configuration from JSON and writes it back. Text from a caller or a
 * file passes through parseConnectionConfig, which parses it, has connectionConfigFromJson fill a
 * SessionConfig section by section, and turns exceptions into an error Result; the two public
 * readers differ in the context they put before that error. Absent members keep the defaults of
 * the settings structs. Writing builds the same sections in the form the reader accepts, leaving
 * out optional values that are not set, and saving replaces the file with that text.
 */
#include "session/SessionConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/FileReplacement.h"
#include "platform/JsonFile.h"
#include "platform/JsonRead.h"
#include "platform/RegularFile.h"
#include "platform/Strtoul32.h"

namespace q7::session {

namespace {

using json = nlohmann::json;
using platform::JsonNode;

ReconnectPolicy parsePolicy(const JsonNode& node) {
  const std::string text = node.text();
  if (text == "abort") return ReconnectPolicy::abort;
  if (text == "retry") return ReconnectPolicy::retry;
  if (text == "retry_forever") return ReconnectPolicy::retryForever;
  // fail does not return, so every path of this function that returns has a policy.
  node.fail("unknown reconnect policy '" + text + "' (abort, retry or retry_forever)");
}

std::string hexId(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
  return text;
}

} // namespace

std::string_view reconnectPolicyName(ReconnectPolicy policy) {
  switch (policy) {
    case ReconnectPolicy::retry: return "retry";
    case ReconnectPolicy::retryForever: return "retry_forever";
    // Covers abort and any value outside the enumeration, so that the text written is one
    // parsePolicy accepts.
    default: return "abort";
  }
}

std::optional<std::uint32_t> readCanId(const JsonNode& object, std::string_view key) {
  const auto value = object.find(key);
  if (!value) return std::nullopt;
  std::uint32_t id = 0;
  // The JSON library holds a non-negative whole number as unsigned; a negative number or a
  // fraction therefore ends in the wrong-type error below.
  if (value->value().is_number_unsigned()) {
    id = value->integer<std::uint32_t>();
  } else if (value->value().is_string()) {
    const std::string text = value->text();
    // The text may carry its own base: "0x7E0" gives 2016, the same identifier as the plain number
    // 2016.
    const auto read = platform::strtoul32(text, 0);
    if (!read.anyDigit) value->fail("\"" + text + "\" holds no number");
    if (read.overflow) value->fail("\"" + text + "\" does not fit 32 bits");
    id = read.value;
  } else {
    value->wrongType("a CAN identifier (a string such as \"0x7E0\", or a number)");
  }
  // Bit 31 marks an extended identifier, which has 29 bits: bits 29 and 30
  // would be lost on the bus.
  if ((id & 0x60000000u) != 0)
    value->fail(hexId(id) + " is not a CAN identifier (bits 29 and 30 must be 0)");
  return id;
}

// Throws on a member of the wrong type or with an unknown value, so a caller that wants a Result
// needs the catch in parseConnectionConfig. Where a read passes the field's present value as the
// fallback, the default stays defined in one place, the struct.
SessionConfig connectionConfigFromJson(const JsonNode& root, const std::filesystem::path& baseDir) {
  SessionConfig config;
  config.name = root.text("name", "");
  if (const auto a2l = root.find("a2l")) {
    std::filesystem::path path(a2l->text());
    // An empty text stays empty, so the session reports that no file is set.
    if (!path.empty() && !path.is_absolute() && !baseDir.empty()) path = baseDir / path;
    config.a2l = std::move(path);
  }
  if (const auto can = root.find("can")) {
    CanSettings& c = config.can;
    c.interface = can->text("interface", "");
    c.bitrate = can->optionalInteger<std::uint32_t>("bitrate");
    c.dataBitrate = can->optionalInteger<std::uint32_t>("dataBitrate");
    c.fd = can->flag("fd", false);
    c.cmdId = readCanId(*can, "cmdId");
    c.resId = readCanId(*can, "resId");
    c.maxDlcRequired = can->flag("maxDlcRequired", false);
  }
  if (const auto udp = root.find("udp")) {
    config.udp.host = udp->text("host", "");
    config.udp.port = udp->optionalInteger<std::uint16_t>("port");
  }
  if (const auto serial = root.find("serial")) {
    SerialSettings& s = config.serial;
    s.port = serial->text("port", "");
    s.baudrate = serial->optionalInteger<std::uint32_t>("baudrate");
    s.resetDelayMs = serial->integer<std::int64_t>("resetDelayMs", s.resetDelayMs);
  }
  if (const auto xcp = root.find("xcp")) {
    XcpSettings& x = config.xcp;
    if (const auto timeouts = xcp->find("timeoutsMs")) {
      // The loop below indexes seven entries and relies on elements(7) to deliver that many.
      const auto elements = timeouts->elements(7);
      std::array<std::uint16_t, 7> values{};
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = elements[i].integer<std::uint16_t>();
      x.timeoutsMs = values;
    }
    x.useShortUpload = xcp->flag("useShortUpload", x.useShortUpload);
    x.connectAttempts = xcp->integer<std::int32_t>("connectAttempts", x.connectAttempts);
  }
  if (const auto daq = root.find("daq")) {
    DaqSettings& d = config.daq;
    d.useTimestamps = daq->flag("useTimestamps", d.useTimestamps);
    d.maxBusLoad = daq->number("maxBusLoad", d.maxBusLoad);
    d.defaultEvent = daq->integer<std::uint16_t>("defaultEvent", d.defaultEvent);
  }
  if (const auto reconnect = root.find("reconnect")) {
    ReconnectSettings& r = config.reconnect;
    if (const auto policy = reconnect->find("policy")) r.policy = parsePolicy(*policy);
    r.attempts = reconnect->integer<std::int32_t>("attempts", r.attempts);
    r.intervalMs = reconnect->integer<std::int64_t>("intervalMs", r.intervalMs);
    r.heartbeatMs = reconnect->integer<std::int64_t>("heartbeatMs", r.heartbeatMs);
  }
  // Names are taken in file order, duplicates included, and are not looked up in the A2L file
  // here.
  if (const auto measurement = root.find("measurement"))
    for (const JsonNode& name : measurement->elements()) config.measurement.push_back(name.text());
  return config;
}

std::string writeConnectionConfig(const SessionConfig& config) {
  json root = json::object();
  root["name"] = config.name;
  // Written as the configuration holds it: a path that was joined with the base directory on
  // reading is not made relative again. Generic form uses forward slashes on every platform.
  root["a2l"] = config.a2l.generic_string();

  json can = json::object();
  can["interface"] = config.can.interface;
  // Optional values are left out rather than written as 0 or null, so that reading the text again
  // finds them unset.
  if (config.can.bitrate) can["bitrate"] = *config.can.bitrate;
  if (config.can.dataBitrate) can["dataBitrate"] = *config.can.dataBitrate;
  can["fd"] = config.can.fd;
  // Written as text in hexadecimal, 2016 as "0x7E0", which readCanId turns back into the same
  // number; the mark in bit 31 survives too.
  if (config.can.cmdId) can["cmdId"] = hexId(*config.can.cmdId);
  if (config.can.resId) can["resId"] = hexId(*config.can.resId);
  can["maxDlcRequired"] = config.can.maxDlcRequired;
  root["can"] = std::move(can);

  // Either member is enough to write the section, so a half-filled UDP setting is kept.
  if (!config.udp.host.empty() || config.udp.port) {
    json udp = json::object();
    udp["host"] = config.udp.host;
    if (config.udp.port) udp["port"] = *config.udp.port;
    root["udp"] = std::move(udp);
  }
  // The port alone decides here: without one the whole section is left out, with its baud rate and
  // reset delay.
  if (!config.serial.port.empty()) {
    json serial = json::object();
    serial["port"] = config.serial.port;
    if (config.serial.baudrate) serial["baudrate"] = *config.serial.baudrate;
    serial["resetDelayMs"] = config.serial.resetDelayMs;
    root["serial"] = std::move(serial);
  }

  json xcp = json::object();
  if (config.xcp.timeoutsMs) xcp["timeoutsMs"] = *config.xcp.timeoutsMs;
  xcp["useShortUpload"] = config.xcp.useShortUpload;
  xcp["connectAttempts"] = config.xcp.connectAttempts;
  root["xcp"] = std::move(xcp);

  json daq = json::object();
  daq["useTimestamps"] = config.daq.useTimestamps;
  daq["maxBusLoad"] = config.daq.maxBusLoad;
  daq["defaultEvent"] = config.daq.defaultEvent;
  root["daq"] = std::move(daq);

  json reconnect = json::object();
  reconnect["policy"] = std::string(reconnectPolicyName(config.reconnect.policy));
  reconnect["attempts"] = config.reconnect.attempts;
  reconnect["intervalMs"] = config.reconnect.intervalMs;
  reconnect["heartbeatMs"] = config.reconnect.heartbeatMs;
  root["reconnect"] = std::move(reconnect);

  root["measurement"] = json::array();
  for (const auto& name : config.measurement) root["measurement"].push_back(name);

  // Invalid UTF-8, possible in a name or path, would make dump throw by default; with this handler
  // it is written as the replacement character, and such a text reads back changed.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

namespace {

// The configuration of a JSON text; errors name the member or the place of
// the syntax error, without a prefix.
Result<SessionConfig> parseConnectionConfig(std::string_view text, const std::filesystem::path& baseDir) {
  // The try spans parsing and reading the members, so a syntax error and a member's wrong value
  // reach the caller the same way.
  try {
    const json document = platform::parseJsonText(text, platform::JsonComments::allowed);
    return connectionConfigFromJson(JsonNode(document), baseDir);
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, platform::jsonErrorText(error)};
  }
}

} // namespace

Result<SessionConfig> readConnectionConfig(std::string_view text, const std::filesystem::path& baseDir) {
  auto config = parseConnectionConfig(text, baseDir);
  if (!config) return withContext("configuration", config.error());
  return config;
}

Result<SessionConfig> loadConnectionConfigFile(const std::filesystem::path& path) {
  auto file = platform::openRegularFile(path);
  if (!file) {
    // An error that carries an operating system code is reported as notFound with the path; one
    // without, where the opening was refused for another reason, goes back as it is.
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open configuration " + path.string()};
    return file.error();
  }
  // Checked before the content is read, so that a file over the limit is not loaded into memory
  // first.
  if (auto allowed = platform::checkJsonFileSize(file.value(), path); !allowed) return allowed.error();
  auto bytes = platform::readWholeFile(file.value(), path);
  if (!bytes) return Error{ErrorCode::ioError, "cannot read configuration " + path.string()};
  // Relative A2L paths count from the configuration file's own directory, not from the process's
  // working directory, so the two files can be moved together.
  auto config = parseConnectionConfig(bytes.value(), path.parent_path());
  if (!config) return withContext(path.string(), config.error());
  return config;
}

Result<void> saveConnectionConfigFile(const std::filesystem::path& path, const SessionConfig& config) {
  // dump ends without a line break, hence the one added here.
  return platform::replaceFile(path, writeConnectionConfig(config) + "\n");
}

} // namespace q7::session
