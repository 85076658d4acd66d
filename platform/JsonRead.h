#pragma once
// Reading the members of the JSON files the user keeps. A missing key gives
// its default; a present key of the wrong type throws the JSON library's
// exception with the library's text. Numbers of any kind fill number fields
// (an integer field takes the whole part), but a boolean is no number: the
// library's own conversion would read true as 1, and a stored file says what
// it means.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace q7::platform::jsonread {

using json = nlohmann::json;

[[noreturn]] inline void throwWrongType(const char* expected, const json& value) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 nullptr);
}

inline void requireObject(const json& value) {
  if (!value.is_object()) throwWrongType("object", value);
}

// The member of an object, null when absent.
inline const json* member(const json& object, const char* key) {
  requireObject(object);
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A whole number of type T from any JSON number, the fraction dropped; a
// value that does not fit T is refused instead of wrapped.
template <class T>
T integerValue(const json& value, const char* key) {
  static_assert(std::is_integral_v<T>);
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  bool fits = false;
  T result{};
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    fits = v <= static_cast<std::uint64_t>(hi);
    result = static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) fits = v >= 0 && static_cast<std::uint64_t>(v) <= hi;
    else fits = v >= static_cast<std::int64_t>(lo) && v <= static_cast<std::int64_t>(hi);
    result = static_cast<T>(v);
  } else if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    // hi + 1.0 is a power of two, so exact.
    fits = v >= static_cast<double>(lo) && v < static_cast<double>(hi) + 1.0;
    if (fits) result = static_cast<T>(v);
  } else {
    throwWrongType("number", value);
  }
  if (!fits)
    throw json::out_of_range::create(406, std::string(key) + ": " + value.dump() + " is out of range (" +
                                              std::to_string(lo) + " to " + std::to_string(hi) + ")",
                                     nullptr);
  return result;
}

// A finite number from any JSON number.
inline double numberValue(const json& value, const char* key) {
  if (!value.is_number()) throwWrongType("number", value);
  const double number = value.get<double>();
  if (!std::isfinite(number))
    throw json::out_of_range::create(406, "\"" + std::string(key) + "\" is not a finite number", nullptr);
  return number;
}

inline std::string readText(const json& object, const char* key, std::string fallback) {
  const json* value = member(object, key);
  return value ? value->get<std::string>() : fallback;
}

inline bool readFlag(const json& object, const char* key, bool fallback) {
  const json* value = member(object, key);
  return value ? value->get<bool>() : fallback;
}

template <class T>
T readInteger(const json& object, const char* key, T fallback) {
  const json* value = member(object, key);
  return value ? integerValue<T>(*value, key) : fallback;
}

inline double readNumber(const json& object, const char* key, double fallback) {
  const json* value = member(object, key);
  return value ? numberValue(*value, key) : fallback;
}

} // namespace q7::platform::jsonread
