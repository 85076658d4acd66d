#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/JsonTypes.h"

namespace q7::gui {

// The project file reads a boolean as 0 or 1 wherever it expects a number.
inline constexpr platform::JsonBooleans kProjectBooleans = platform::JsonBooleans::asNumbers;

// What a display shows; stored in one byte, named in the project file.
enum class DisplayKind : std::uint8_t { Scope = 0, Numeric = 1, Bars = 2, Console = 3 };

// "scope", "numeric", "bars", "console"; any value outside these is "scope".
const char* displayKindName(DisplayKind kind);
// The inverse: every text other than the three other names is a scope.
DisplayKind displayKindFromName(const std::string& name);

// How one axis of a scope is drawn and fitted.
struct AxisSettings {
  bool autoFit = true;
  bool invert = false;
  bool opposite = false;
  bool label = true;
  bool gridLines = false;
  bool tickMarks = true;
  bool tickLabels = true;
  bool lockMin = false;
  bool lockMax = false;
  std::optional<double> min; // range last shown; written only with max
  std::optional<double> max;

  bool operator==(const AxisSettings&) const = default;
};

// The plot settings of one scope (a display's "view").
struct AxesSettings {
  struct Legend {
    bool show = true;
    bool outside = true;
    bool horizontal = true;
    std::string location = "N"; // compass point or "C"; other texts place it as "N"

    bool operator==(const Legend&) const = default;
  };

  AxesSettings();

  std::array<AxisSettings, 11> axes; // [0] the X axis (seconds), [1..10] Y1..Y10
  Legend legend;
  bool crosshairs = false;
  bool mousePosition = true;
  bool boxSelect = true;
  bool equal = false;
  bool steps = false;   // samples held until the next one
  bool stacked = false; // each Y axis gets its own band, Y1 on top

  bool operator==(const AxesSettings&) const = default;
};

// Scale and limits of one signal of a bar display; unset means the default.
struct SignalLimits {
  std::optional<double> scaleMin;
  std::optional<double> scaleMax;
  std::optional<double> min;
  std::optional<double> max;

  bool operator==(const SignalLimits&) const = default;
};

using LimitsMap = std::map<std::string, SignalLimits>; // by qualified signal name

nlohmann::json axesToJson(const AxesSettings& settings);
// Overwrites the settings the value holds and keeps the others. Throws
// platform::JsonError, naming the member, on a value of the wrong type.
void axesFromJson(const platform::JsonNode& view, AxesSettings& settings);

// Signals with nothing set are left out.
nlohmann::json limitsToJson(const LimitsMap& limits);
// Reads a display's "limits" whatever its JSON type (arrays by position).
LimitsMap limitsFromJson(const platform::JsonNode& value);

// Compact texts for the unsaved-changes check; axis ranges are left out of
// the axes text, so zooming and panning do not count as a change.
std::string axesFingerprintText(const AxesSettings& settings);
std::string limitsFingerprintText(const LimitsMap& limits);

} // namespace q7::gui
