#include "elf/GeneratorConfig.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "elf/A2lNames.h"

namespace q7::elf2a2l {
namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// "xcp" and "defaults": an empty object when absent, refused when not an object.
const json& objectMember(const json& object, const char* key) {
  static const json kEmpty = json::object();
  const json* value = member(object, key);
  if (!value) return kEmpty;
  if (!value->is_object()) throw std::invalid_argument(std::string("\"") + key + "\" must be an object, not " + value->type_name());
  return *value;
}

std::string stringOr(const json& object, const char* key, std::string_view fallback) {
  const json* value = member(object, key);
  return value ? value->get<std::string>() : std::string(fallback);
}

// An integer within [lower, upper]. A number that does not fit is refused
// rather than wrapped, and a fractional one is truncated without an undefined
// float-to-integer conversion.
std::int64_t integerValue(const json& value, std::string_view label, std::int64_t lower, std::int64_t upper) {
  bool fits = true;
  std::int64_t result = 0;
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // upper + 1 stays exact where upper itself would round up to 2^63.
    fits = number >= static_cast<double>(lower) && number < static_cast<double>(upper) + 1.0;
    if (fits) result = static_cast<std::int64_t>(number);
  } else if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    fits = number <= static_cast<std::uint64_t>(upper);
    if (fits) result = static_cast<std::int64_t>(number);
  } else {
    result = value.get<std::int64_t>(); // integers and booleans; other types throw
  }
  if (!fits || result < lower || result > upper)
    throw std::out_of_range("\"" + std::string(label) + "\" " + value.dump() + " is outside " + std::to_string(lower) + ".." +
                            std::to_string(upper));
  return result;
}

std::int64_t integerIn(const json& object, const char* key, std::int64_t fallback, std::int64_t lower, std::int64_t upper) {
  const json* value = member(object, key);
  return value ? integerValue(*value, key, lower, upper) : fallback;
}

constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// Bit 31 marks an extended identifier; bits 29 and 30 belong to no CAN id.
std::uint32_t canId(const json& xcp, const char* key) {
  const std::uint32_t id = unsignedValue(xcp.at(key));
  if ((id & 0x60000000u) != 0)
    throw std::out_of_range(std::string("\"") + key + "\" " + formatHex(id, 8) +
                            " is no CAN identifier (29 bits, bit 31 for an extended one)");
  return id;
}

void readXcp(const json& xcp, GeneratorConfig& config) {
  if (const json* events = member(xcp, "events")) {
    if (!events->is_array()) throw std::invalid_argument(std::string("\"events\" must be an array, not ") + events->type_name());
    for (const json& event : *events)
      config.events.push_back({event.at("name").get<std::string>(),
                               static_cast<std::int32_t>(integerIn(event, "cycleMs", 0, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()))});
  }
  if (const json* timeouts = member(xcp, "timeoutsMs")) {
    // The protocol layer has exactly the seven timeouts T1 to T7.
    if (!timeouts->is_array() || timeouts->size() != 7)
      throw std::invalid_argument("\"timeoutsMs\" needs exactly 7 values (T1 to T7), not " + timeouts->dump());
    config.timeoutsMs.clear();
    for (const json& timeout : *timeouts)
      config.timeoutsMs.push_back(static_cast<std::uint16_t>(integerValue(timeout, "timeoutsMs", 0, 65535)));
  }
  config.maxCto = static_cast<std::uint32_t>(integerIn(xcp, "maxCto", 255, 8, 255));
  config.maxDto = static_cast<std::uint32_t>(integerIn(xcp, "maxDto", 1024, 8, 65535));
  config.timestampSize = integerIn(xcp, "timestampSize", 4, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
  config.maxOdtEntrySize = static_cast<std::uint32_t>(integerIn(xcp, "maxOdtEntrySize", 7, 0, 255));
  const std::string transport = stringOr(xcp, "transport", "udp");
  config.transport = transport == "serial" ? XcpTransport::serial : transport == "can" ? XcpTransport::can : XcpTransport::udp;
  config.baudrate = static_cast<std::uint32_t>(integerIn(xcp, "baudrate", 115200, 0, kU32));
  if (config.transport == XcpTransport::can) {
    config.cmdId = canId(xcp, "cmdId");
    config.resId = canId(xcp, "resId");
  }
  config.bitrate = static_cast<std::uint32_t>(integerIn(xcp, "bitrate", 500000, 0, kU32));
  config.port = static_cast<std::uint32_t>(integerIn(xcp, "port", 5555, 0, 65535));
  config.address = stringOr(xcp, "address", "");
  config.hostName = stringOr(xcp, "hostName", "");
}

} // namespace

std::uint16_t resolveEvent(const nlohmann::json* value, const std::vector<ConfiguredEvent>& events, std::uint16_t fallback) {
  if (!value) return fallback;
  if (value->is_number_unsigned()) {
    const std::uint64_t channel = value->get<std::uint64_t>();
    if (channel > 0xFFFF) throw std::out_of_range("event " + std::to_string(channel) + " does not fit 16 bits");
    return static_cast<std::uint16_t>(channel);
  }
  if (value->is_string()) {
    const std::string& name = value->get_ref<const std::string&>();
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].name == name) return static_cast<std::uint16_t>(i);
    throw std::runtime_error("unknown event '" + name + "'");
  }
  return fallback;
}

std::uint32_t unsignedValue(const nlohmann::json& value) {
  if (value.is_string()) {
    const unsigned long number = std::stoul(value.get_ref<const std::string&>(), nullptr, 0);
    if (number > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("stoul");
    return static_cast<std::uint32_t>(number);
  }
  bool fits = true;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    fits = number > -1 && number < 4294967296.0;
  } else if (value.is_number_integer()) {
    fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kU32 : false;
  }
  if (!fits) throw std::out_of_range("number " + value.dump() + " does not fit 32 bits");
  return value.get<std::uint32_t>();
}

void readGeneratorConfig(std::string_view configJson, std::string_view defaultModule, GeneratorConfig& config,
                         std::vector<std::string>& warnings) {
  config.root = json::parse(configJson); // strict: no comments, nothing after the value
  const json& root = config.root;
  config.module = sanitizeIdentifier(stringOr(root, "module", defaultModule));
  config.description = stringOr(root, "description", "");
  const json& xcp = objectMember(root, "xcp");
  const json& defaults = objectMember(root, "defaults");
  config.maxArrayElements = static_cast<std::uint64_t>(
      integerIn(defaults, "maxArrayElements", 64, 0, std::numeric_limits<std::int64_t>::max()));
  readXcp(xcp, config);
  config.defaultEvent = resolveEvent(member(defaults, "event"), config.events, 0);
  if (!config.events.empty() && config.defaultEvent >= config.events.size())
    warnings.push_back("defaults: event " + std::to_string(config.defaultEvent) + " is beyond the " +
                       std::to_string(config.events.size()) + " event(s) of \"xcp\"");
  const json& variables = root.at("variables");
  if (!variables.is_array()) throw std::invalid_argument(std::string("\"variables\" must be an array, not ") + variables.type_name());
  for (const json& element : variables) config.patterns.push_back({element.at("name").get<std::string>(), &element, false});
}

} // namespace q7::elf2a2l
