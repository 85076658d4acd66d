#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/JsonTypes.h"

#include "platform/Result.h"

namespace q7::session {

struct CanSettings {
  std::string interface; // PCAN channel name, e.g. PCAN_USBBUS1
  std::optional<std::uint32_t> bitrate;     // bit/s
  std::optional<std::uint32_t> dataBitrate; // CAN FD data phase, bit/s
  bool fd = false;
  // Bits 0..28 the identifier, bit 31 set for an extended one.
  std::optional<std::uint32_t> cmdId;
  std::optional<std::uint32_t> resId;
  bool maxDlcRequired = false;
};

struct UdpSettings {
  std::string host;
  std::optional<std::uint16_t> port;
};

struct SerialSettings {
  std::string port;
  std::optional<std::uint32_t> baudrate;
  std::int64_t resetDelayMs = 2000; // pause after opening the port
};

struct XcpSettings {
  std::optional<std::array<std::uint16_t, 7>> timeoutsMs; // T1..T7
  bool useShortUpload = true;
  std::int32_t connectAttempts = 3;
};

struct DaqSettings {
  bool useTimestamps = true;
  double maxBusLoad = 0.8; // fraction of the link
  std::uint16_t defaultEvent = 0;
};

enum class ReconnectPolicy : std::uint8_t { abort = 0, retry = 1, retryForever = 2 };

struct ReconnectSettings {
  ReconnectPolicy policy = ReconnectPolicy::abort;
  std::int32_t attempts = 5;
  std::int64_t intervalMs = 1000;
  std::int64_t heartbeatMs = 1000;
};

// How one ECU is reached and measured; one JSON object outside.
struct SessionConfig {
  std::string name;
  std::filesystem::path a2l;
  CanSettings can;
  UdpSettings udp;
  SerialSettings serial;
  XcpSettings xcp;
  DaqSettings daq;
  ReconnectSettings reconnect;
  std::vector<std::string> measurement; // signals measured when none are given
};

// "abort", "retry" or "retry_forever"; unknown values read "abort".
std::string_view reconnectPolicyName(ReconnectPolicy policy);

// The JSON text, keys sorted, two spaces per level, no final line feed.
std::string writeConnectionConfig(const SessionConfig& config);

// Reads one JSON object (comments allowed); a relative "a2l" is joined to
// baseDir unless baseDir is empty. Errors read "configuration: " and the
// place: "line L, column C: ..." for a syntax error, "member \"udp.port\":
// a number was expected, found a string" for a member.
Result<SessionConfig> readConnectionConfig(std::string_view text, const std::filesystem::path& baseDir);

// The configuration of a parsed object (a project's ECU entries carry one);
// throws platform::JsonError naming the member by its path from the top of
// the document.
SessionConfig connectionConfigFromJson(const platform::JsonNode& root, const std::filesystem::path& baseDir);

// A CAN identifier: a JSON unsigned number, or a text read as a 32-bit strtoul
// with base 0 reads it. Throws platform::JsonError on a bad value.
std::optional<std::uint32_t> readCanId(const platform::JsonNode& object, std::string_view key);

// Errors of the file's content read "<path>: " and the place, as above.

Result<SessionConfig> loadConnectionConfigFile(const std::filesystem::path& path);

// Writes the text and a line feed to a temporary file beside the target and
// renames it over the target, so a failure leaves an old file whole.
Result<void> saveConnectionConfigFile(const std::filesystem::path& path, const SessionConfig& config);

} // namespace q7::session
