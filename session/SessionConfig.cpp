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
#include "platform/RegularFile.h"
#include "platform/Strtoul32.h"

namespace q7::session {

namespace {

using json = nlohmann::json;

// An error whose text stands without the "configuration: " prefix.
class PlainConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The library's own texts, so that every reader error reads alike.
[[noreturn]] void throwNotObject(const json& section) {
  throw json::type_error::create(306, "cannot use value() with " + std::string(section.type_name()), nullptr);
}

[[noreturn]] void throwWrongType(const char* expected, const json& value) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 nullptr);
}

// The member of a section, null when absent; a section that is no object
// fails as the library's value() does.
const json* member(const json& section, const char* key) {
  if (!section.is_object()) throwNotObject(section);
  const auto it = section.find(key);
  return it == section.end() ? nullptr : &*it;
}

std::string readText(const json& section, const char* key, std::string fallback) {
  const json* value = member(section, key);
  return value ? value->get<std::string>() : fallback;
}

bool readFlag(const json& section, const char* key, bool fallback) {
  const json* value = member(section, key);
  return value ? value->get<bool>() : fallback;
}

// An integer member: any JSON number (a fraction truncated toward zero) or
// true/false as 1/0. A value that does not fit the member is refused rather
// than cut to its low bits.
template <class T>
T readIntegerValue(const json& value, const std::string& path) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  const auto outOfRange = [&]() {
    return std::out_of_range(path + ": " + value.dump() + " is out of range (" + std::to_string(lo) + " to " +
                             std::to_string(hi) + ")");
  };
  if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) throw outOfRange();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(hi)) throw outOfRange();
    } else {
      if (v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi)) throw outOfRange();
    }
    return static_cast<T>(v);
  }
  if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    // hi + 1.0 is exact for every width used here (a power of two).
    if (!(v >= static_cast<double>(lo) && v < static_cast<double>(hi) + 1.0)) throw outOfRange();
    return static_cast<T>(v);
  }
  throwWrongType("number", value);
}

template <class T>
T readInteger(const json& section, const char* key, const std::string& sectionName, T fallback) {
  const json* value = member(section, key);
  return value ? readIntegerValue<T>(*value, sectionName + "." + key) : fallback;
}

template <class T>
std::optional<T> readOptionalInteger(const json& section, const char* key, const std::string& sectionName) {
  const json* value = member(section, key);
  if (!value) return std::nullopt;
  return readIntegerValue<T>(*value, sectionName + "." + key);
}

std::array<std::uint16_t, 7> readTimeouts(const json& value) {
  if (!value.is_array()) throwWrongType("array", value);
  std::array<std::uint16_t, 7> timeouts{};
  for (std::size_t i = 0; i < timeouts.size(); ++i) {
    if (i >= value.size())
      throw json::out_of_range::create(401, "array index " + std::to_string(i) + " is out of range", nullptr);
    timeouts[i] = readIntegerValue<std::uint16_t>(value[i], "xcp.timeoutsMs[" + std::to_string(i) + "]");
  }
  return timeouts;
}

ReconnectPolicy parsePolicy(const std::string& text) {
  if (text == "abort") return ReconnectPolicy::abort;
  if (text == "retry") return ReconnectPolicy::retry;
  if (text == "retry_forever") return ReconnectPolicy::retryForever;
  throw PlainConfigError("unknown reconnect policy '" + text + "'");
}

std::string hexId(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
  return text;
}

SessionConfig parseConfig(std::string_view text, const std::filesystem::path& baseDir) {
  const json root = json::parse(text.begin(), text.end(), nullptr, true, true);
  SessionConfig config;
  config.name = readText(root, "name", "");
  if (const json* a2l = member(root, "a2l")) {
    std::filesystem::path path(a2l->get<std::string>());
    // An empty text stays empty, so the session reports that no file is set.
    if (!path.empty() && !path.is_absolute() && !baseDir.empty()) path = baseDir / path;
    config.a2l = std::move(path);
  }
  if (const json* can = member(root, "can")) {
    CanSettings& c = config.can;
    c.interface = readText(*can, "interface", "");
    c.bitrate = readOptionalInteger<std::uint32_t>(*can, "bitrate", "can");
    c.dataBitrate = readOptionalInteger<std::uint32_t>(*can, "dataBitrate", "can");
    c.fd = readFlag(*can, "fd", false);
    c.cmdId = readCanId(*can, "cmdId");
    c.resId = readCanId(*can, "resId");
    c.maxDlcRequired = readFlag(*can, "maxDlcRequired", false);
  }
  if (const json* udp = member(root, "udp")) {
    config.udp.host = readText(*udp, "host", "");
    config.udp.port = readOptionalInteger<std::uint16_t>(*udp, "port", "udp");
  }
  if (const json* serial = member(root, "serial")) {
    SerialSettings& s = config.serial;
    s.port = readText(*serial, "port", "");
    s.baudrate = readOptionalInteger<std::uint32_t>(*serial, "baudrate", "serial");
    s.resetDelayMs = readInteger<std::int64_t>(*serial, "resetDelayMs", "serial", s.resetDelayMs);
  }
  if (const json* xcp = member(root, "xcp")) {
    XcpSettings& x = config.xcp;
    if (xcp->is_object()) {
      if (const json* timeouts = member(*xcp, "timeoutsMs")) x.timeoutsMs = readTimeouts(*timeouts);
    }
    x.useShortUpload = readFlag(*xcp, "useShortUpload", x.useShortUpload);
    x.connectAttempts = readInteger<std::int32_t>(*xcp, "connectAttempts", "xcp", x.connectAttempts);
  }
  if (const json* daq = member(root, "daq")) {
    DaqSettings& d = config.daq;
    d.useTimestamps = readFlag(*daq, "useTimestamps", d.useTimestamps);
    if (const json* load = member(*daq, "maxBusLoad")) d.maxBusLoad = load->get<double>();
    d.defaultEvent = readInteger<std::uint16_t>(*daq, "defaultEvent", "daq", d.defaultEvent);
  }
  if (const json* reconnect = member(root, "reconnect")) {
    ReconnectSettings& r = config.reconnect;
    r.policy = parsePolicy(readText(*reconnect, "policy", "abort"));
    r.attempts = readInteger<std::int32_t>(*reconnect, "attempts", "reconnect", r.attempts);
    r.intervalMs = readInteger<std::int64_t>(*reconnect, "intervalMs", "reconnect", r.intervalMs);
    r.heartbeatMs = readInteger<std::int64_t>(*reconnect, "heartbeatMs", "reconnect", r.heartbeatMs);
  }
  if (const json* measurement = member(root, "measurement"))
    config.measurement = measurement->get<std::vector<std::string>>();
  return config;
}

} // namespace

std::string_view reconnectPolicyName(ReconnectPolicy policy) {
  switch (policy) {
    case ReconnectPolicy::retry: return "retry";
    case ReconnectPolicy::retryForever: return "retry_forever";
    default: return "abort";
  }
}

std::optional<std::uint32_t> readCanId(const nlohmann::json& object, const std::string& key) {
  const json* value = member(object, key.c_str());
  if (!value) return std::nullopt;
  std::uint32_t id = 0;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > 0xFFFFFFFFull) throw std::out_of_range(key + ": " + value->dump() + " does not fit 32 bits");
    id = static_cast<std::uint32_t>(v);
  } else if (value->is_string()) {
    id = platform::stoul32(value->get_ref<const std::string&>());
  } else {
    throwWrongType("string", *value);
  }
  // Bit 31 marks an extended identifier, which has 29 bits: bits 29 and 30
  // would be lost on the bus.
  if ((id & 0x60000000u) != 0)
    throw std::out_of_range(key + ": " + hexId(id) + " is not a CAN identifier (bits 29 and 30 must be 0)");
  return id;
}

std::string writeConnectionConfig(const SessionConfig& config) {
  json root = json::object();
  root["name"] = config.name;
  root["a2l"] = config.a2l.generic_string();

  json can = json::object();
  can["interface"] = config.can.interface;
  if (config.can.bitrate) can["bitrate"] = *config.can.bitrate;
  if (config.can.dataBitrate) can["dataBitrate"] = *config.can.dataBitrate;
  can["fd"] = config.can.fd;
  if (config.can.cmdId) can["cmdId"] = hexId(*config.can.cmdId);
  if (config.can.resId) can["resId"] = hexId(*config.can.resId);
  can["maxDlcRequired"] = config.can.maxDlcRequired;
  root["can"] = std::move(can);

  if (!config.udp.host.empty() || config.udp.port) {
    json udp = json::object();
    udp["host"] = config.udp.host;
    if (config.udp.port) udp["port"] = *config.udp.port;
    root["udp"] = std::move(udp);
  }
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

  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

Result<SessionConfig> readConnectionConfig(std::string_view text, const std::filesystem::path& baseDir) {
  try {
    return parseConfig(text, baseDir);
  } catch (const PlainConfigError& error) {
    return Error{ErrorCode::invalidArgument, error.what()};
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, std::string("configuration: ") + error.what()};
  }
}

Result<SessionConfig> loadConnectionConfigFile(const std::filesystem::path& path) {
  auto file = platform::openRegularFile(path);
  if (!file) {
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open configuration " + path.string()};
    return file.error();
  }
  auto bytes = platform::readWholeFile(file.value(), path);
  if (!bytes) return Error{ErrorCode::ioError, "cannot read configuration " + path.string()};
  auto config = readConnectionConfig(bytes.value(), path.parent_path());
  if (!config) return withContext(path.string(), config.error());
  return config;
}

Result<void> saveConnectionConfigFile(const std::filesystem::path& path, const SessionConfig& config) {
  return platform::replaceFile(path, writeConnectionConfig(config) + "\n");
}

} // namespace q7::session
