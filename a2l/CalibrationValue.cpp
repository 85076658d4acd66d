/*
 * Turns a value given as a number or as text into the raw bytes of a signal. encodeText first
 * tries the signal's verbal table, whose match goes straight to encodeRaw, and otherwise parses a
 * number for encodePhysical. That one checks the limits, converts to raw, refuses fractions where
 * they would be lost, and encodes last.
 */
#include "a2l/CalibrationValue.h"

#include "a2l/DataType.h"
#include "a2l/RawCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace q7::a2l {

namespace {

// The limit message is cut to this many characters.
constexpr std::size_t kMaxLimitMessage = 159;

// printf's "%g", independent of the C locale.
std::string printG(double value) {
  char buffer[64];
  // Six significant digits, so 1234567 prints as 1.23457e+06.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

} // namespace

Result<void> encodePhysical(const session::SignalSpec& spec, double value, std::span<std::uint8_t> bytes) {
  // A NaN must be stopped here, since it compares false with both limits below and would pass
  // them.
  if (!std::isfinite(value)) return Error{ErrorCode::invalidArgument, spec.name + ": value is not finite"};

  // Lets through a value that rounding moved just past a limit. Limits of 0 and 1000 give a
  // tolerance of 1e-6; the 1.0 keeps it at 1e-9 or more when both limits are near zero.
  const double tolerance = 1e-9 * std::max({std::fabs(spec.lowerLimit), std::fabs(spec.upperLimit), 1.0});
  if (value < spec.lowerLimit - tolerance || value > spec.upperLimit + tolerance) {
    std::string message = spec.name + ": " + printG(value) + " outside the limits [" + printG(spec.lowerLimit) +
                          ", " + printG(spec.upperLimit) + "]";
    if (message.size() > kMaxLimitMessage) message.resize(kMaxLimitMessage);
    return Error{ErrorCode::invalidArgument, std::move(message)};
  }

  const Result<double> raw = spec.conversion.toRaw(value);
  if (!raw) return withContext(spec.name, raw.error());
  // Without a conversion the value is the integer itself: a fraction would
  // be rounded in silence to a value the user did not ask for.
  if (!isFloat(spec.dataType) && std::holds_alternative<Conversion::Identity>(spec.conversion.evaluator) &&
      raw.value() != std::floor(raw.value()))
    return Error{ErrorCode::invalidArgument, spec.name + ": " + printG(value) + " is no value of its type " +
                                                 dataTypeName(spec.dataType) + ": the nearest are " +
                                                 printG(std::floor(raw.value())) + " and " +
                                                 printG(std::ceil(raw.value()))};
  const Result<void> encoded = encodeRaw(spec.dataType, spec.msbFirst, raw.value(), bytes, spec.bitMask);
  if (!encoded) return withContext(spec.name, encoded.error());
  return {};
}

Result<void> encodeText(const session::SignalSpec& spec, std::string_view text, std::span<std::uint8_t> bytes) {
  if (std::holds_alternative<Conversion::Verbal>(spec.conversion.evaluator)) {
    // A text that matches no entry is not an error yet: it may still be a number.
    const Result<double> entry = spec.conversion.parseVerbal(text);
    if (entry) return encodeRaw(spec.dataType, spec.msbFirst, entry.value(), bytes, spec.bitMask);
  }
  // from_chars takes no sign '+', no blanks and no hexadecimal prefix.
  double value = 0;
  const char* end = text.data() + text.size();
  const bool number = !text.empty() && [&] {
    const auto parsed = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The whole text must be used up, so "12 V" is refused although 12 parses. The words "inf" and
    // "nan" do parse and are refused by encodePhysical.
    return parsed.ec == std::errc() && parsed.ptr == end;
  }();
  if (!number)
    return Error{ErrorCode::invalidArgument, spec.name + ": '" + std::string(text) + "' is not a valid value"};
  return encodePhysical(spec, value, bytes);
}

} // namespace q7::a2l
