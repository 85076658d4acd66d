/*
 * Parses the generator's JSON text strictly and copies it into a GeneratorConfig: the top-level
 * texts, the "xcp" object, the default event and last the variable patterns. The parsed tree is
 * stored in `config.root` first, because the patterns keep JsonNode handles into it. Events have
 * to be read before an event name is resolved, since a name's channel is its position in that
 * list. Bad input throws and can leave the config partly filled, while a default event beyond the
 * list only adds a warning.
 */
#include "elf/GeneratorConfig.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "elf/A2lNames.h"
#include "platform/Strtoul32.h"

namespace q7::elf2a2l {
namespace {

using nlohmann::json;
using platform::JsonNode;

// "xcp" and "defaults": an empty object when absent, refused when not an object.
JsonNode objectMember(const JsonNode& object, const char* key) {
  // Static because the returned node refers to this object after the call ends. With it, an absent
  // member reads like an empty one and the callers' fallbacks apply.
  static const json kEmpty = json::object();
  const auto value = object.find(key);
  if (!value) return JsonNode(kEmpty, key);
  value->requireObject();
  return *value;
}

// An integer within [lower, upper]. A number that does not fit is refused
// rather than wrapped, and a fractional one is truncated.
std::int64_t integerValue(const JsonNode& value, std::int64_t lower, std::int64_t upper) {
  const auto outOfRange = [&] {
    value.fail(value.value().dump() + " is out of range (" + std::to_string(lower) + " to " + std::to_string(upper) + ")");
  };
  std::int64_t result = 0;
  try {
    result = value.integer<std::int64_t>();
  } catch (const platform::JsonError&) {
    // A number refused here lies beyond 64 bits, so beyond the field too.
    if (value.value().is_number()) outOfRange();
    // What is not a number, such as a text, keeps the error of the conversion itself.
    throw;
  }
  // With the bounds of maxCto, 300 gives "300 is out of range (8 to 255)".
  if (result < lower || result > upper) outOfRange();
  return result;
}

// The fallback is returned without a range check, so a caller has to pass one that suits the
// field.
std::int64_t integerIn(const JsonNode& object, const char* key, std::int64_t fallback, std::int64_t lower,
                       std::int64_t upper) {
  const auto value = object.find(key);
  return value ? integerValue(*value, lower, upper) : fallback;
}

// Held in 64 signed bits so that it can serve as an upper bound above, which makes the later casts
// to 32 bits lossless.
constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// Bit 31 marks an extended identifier; bits 29 and 30 belong to no CAN id.
std::uint32_t canId(const JsonNode& xcp, const char* key) {
  const JsonNode value = xcp.at(key);
  const std::uint32_t id = unsignedValue(value);
  // The mask is bits 29 and 30: 0x800007E0 passes as an extended identifier, 0x20000000 is
  // refused.
  if ((id & 0x60000000u) != 0)
    value.fail(formatHex(id, 8) + " is no CAN identifier (29 bits, bit 31 for an extended one)");
  return id;
}

// Expects a fresh config: events are appended to those present, and absent timeouts or unread CAN
// identifiers leave their fields as they were. The other fields are overwritten, with the fallback
// given here when the member is absent.
void readXcp(const JsonNode& xcp, GeneratorConfig& config) {
  if (const auto events = xcp.find("events"))
    for (const JsonNode& event : events->elements())
      config.events.push_back({event.at("name").text(),
                               static_cast<std::int32_t>(integerIn(event, "cycleMs", 0, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()))});
  if (const auto timeouts = xcp.find("timeoutsMs")) {
    // The protocol layer has exactly the seven timeouts T1 to T7.
    const auto values = timeouts->elements();
    // Checked before the clear below, so a list of the wrong length throws with the old timeouts
    // still in place.
    if (values.size() != 7)
      timeouts->fail("7 values (T1 to T7) were expected, found " + std::to_string(values.size()));
    // The config starts with seven default timeouts; without this the new ones would follow them,
    // making fourteen.
    config.timeoutsMs.clear();
    for (const JsonNode& timeout : values) config.timeoutsMs.push_back(static_cast<std::uint16_t>(integerValue(timeout, 0, 65535)));
  }
  config.maxCto = static_cast<std::uint32_t>(integerIn(xcp, "maxCto", 255, 8, 255));
  config.maxDto = static_cast<std::uint32_t>(integerIn(xcp, "maxDto", 1024, 8, 65535));
  config.timestampSize = integerIn(xcp, "timestampSize", 4, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
  config.maxOdtEntrySize = static_cast<std::uint32_t>(integerIn(xcp, "maxOdtEntrySize", 7, 0, 255));
  const std::string transport = xcp.text("transport", "udp");
  config.transport = transport == "serial" ? XcpTransport::serial : transport == "can" ? XcpTransport::can : XcpTransport::udp;
  config.baudrate = static_cast<std::uint32_t>(integerIn(xcp, "baudrate", 115200, 0, kU32));
  // The identifiers are demanded only for CAN, so the other transports may omit them.
  if (config.transport == XcpTransport::can) {
    config.cmdId = canId(xcp, "cmdId");
    config.resId = canId(xcp, "resId");
  }
  config.bitrate = static_cast<std::uint32_t>(integerIn(xcp, "bitrate", 500000, 0, kU32));
  config.port = static_cast<std::uint32_t>(integerIn(xcp, "port", 5555, 0, 65535));
  config.address = xcp.text("address", "");
  config.hostName = xcp.text("hostName", "");
}

} // namespace

std::uint16_t resolveEvent(const std::optional<JsonNode>& value, const std::vector<ConfiguredEvent>& events,
                           std::uint16_t fallback) {
  if (!value) return fallback;
  // The JSON parser stores integers without a minus sign as unsigned, so -1 and 2.5 miss this
  // branch and end at the fallback. The number is not compared with the event list here.
  if (value->value().is_number_unsigned()) return value->integer<std::uint16_t>();
  if (value->value().is_string()) {
    const std::string name = value->text();
    // With events "10ms" and "100ms", the name "100ms" gives channel 1. Of two events with the
    // same name the first wins.
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].name == name) return static_cast<std::uint16_t>(i);
    value->fail("unknown event '" + name + "'");
  }
  return fallback;
}

std::uint32_t unsignedValue(const JsonNode& value) {
  if (value.value().is_string()) {
    const std::string text = value.text();
    // Base 0 lets the prefix choose the base: "0x7E0" gives 2016 and "017" gives 15.
    const auto read = platform::strtoul32(text, 0);
    if (!read.anyDigit) value.fail("\"" + text + "\" holds no number");
    if (read.overflow) value.fail("\"" + text + "\" does not fit 32 bits");
    return read.value;
  }
  return value.integer<std::uint32_t>();
}

void readGeneratorConfig(std::string_view configJson, std::string_view defaultModule, GeneratorConfig& config,
                         std::vector<std::string>& warnings) {
  // Strict: no comments, nothing after the value.
  config.root = platform::parseJsonText(configJson, platform::JsonComments::refused);
  const JsonNode root(config.root);
  root.requireObject();
  // The default name passes through the same clean-up as a configured one.
  config.module = sanitizeIdentifier(root.text("module", std::string(defaultModule)));
  config.description = root.text("description", "");
  const JsonNode xcp = objectMember(root, "xcp");
  const JsonNode defaults = objectMember(root, "defaults");
  config.maxArrayElements = static_cast<std::uint64_t>(
      integerIn(defaults, "maxArrayElements", 64, 0, std::numeric_limits<std::int64_t>::max()));
  readXcp(xcp, config);
  // Needs the events that readXcp has just filled in.
  config.defaultEvent = resolveEvent(defaults.find("event"), config.events, 0);
  // With two events the channels are 0 and 1, so a default of 2 warns but stays in use. An empty
  // event list gives no warning, as there is nothing to compare with.
  if (!config.events.empty() && config.defaultEvent >= config.events.size())
    warnings.push_back("defaults: event " + std::to_string(config.defaultEvent) + " is beyond the " +
                       std::to_string(config.events.size()) + " event(s) of \"xcp\"");
  for (const JsonNode& element : root.at("variables").elements())
    config.patterns.push_back({element.at("name").text(), element, false});
}

} // namespace q7::elf2a2l
