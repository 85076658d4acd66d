#pragma once

// The JSON configuration of the A2L generator, read into plain values. Every
// reader here throws platform::JsonError, naming the member, on bad input;
// generateA2l turns it into its one error. Numbers take true and false as 1
// and 0, as the library's conversions do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/JsonRead.h"

namespace q7::elf2a2l {

struct ConfiguredEvent {
  std::string name;
  std::int32_t cycleMs = 0;
};

struct VariablePattern {
  std::string name;
  platform::JsonNode settings; // the element of "variables" it came from
  bool used = false;
};

enum class XcpTransport : std::uint8_t { udp, serial, can };

struct GeneratorConfig {
  GeneratorConfig() = default;
  GeneratorConfig(const GeneratorConfig&) = delete; // `patterns` point into `root`
  GeneratorConfig& operator=(const GeneratorConfig&) = delete;

  nlohmann::json root;
  std::string module;
  std::string description;
  std::uint64_t maxArrayElements = 64;
  std::vector<ConfiguredEvent> events; // channel = position
  std::uint16_t defaultEvent = 0;
  std::vector<std::uint16_t> timeoutsMs = {1000, 1000, 1000, 1000, 1000, 1000, 200}; // T1..T7
  std::uint32_t maxCto = 255;
  std::uint32_t maxDto = 1024;
  std::int64_t timestampSize = 4;
  std::uint32_t maxOdtEntrySize = 7;
  XcpTransport transport = XcpTransport::udp;
  std::uint32_t baudrate = 115200;
  std::uint32_t cmdId = 0;
  std::uint32_t resId = 0;
  std::uint32_t bitrate = 500000;
  std::uint32_t port = 5555;
  std::string address;
  std::string hostName;
  std::vector<VariablePattern> patterns; // in order of precedence; point into `root`
};

// Reads the whole configuration; `warnings` gets what is suspicious but usable.
// The patterns point into the returned value's `root`, so it is built in place.
void readGeneratorConfig(std::string_view configJson, std::string_view defaultModule, GeneratorConfig& config,
                         std::vector<std::string>& warnings);

// A channel number: an unsigned number as it is (refused above 16 bits), an
// event name by its position ("unknown event 'NAME'" when none has it), any
// other value (absent, null, negative, fractional, ...) the fallback.
std::uint16_t resolveEvent(const std::optional<platform::JsonNode>& value, const std::vector<ConfiguredEvent>& events,
                           std::uint16_t fallback);

// A 32-bit number from a JSON number or from a string written like C
// ("0x7E0", "2016", "017"); refused when the string holds no number or one
// beyond 32 bits.
std::uint32_t unsignedValue(const platform::JsonNode& value);

} // namespace q7::elf2a2l
