#pragma once
// Checked reading of the JSON files users keep or the programs read
// (connection configurations, projects, settings, rules, studio sessions,
// recording descriptions). Every complaint is ours and names the place: a
// syntax error its line and column and what was wrong, a member its path from
// the top of the document ("udp.port", "groups[0].signals[2].recordOffset"),
// what was expected and what was found. No text of the JSON library's
// exceptions reaches a message.
//
// Numbers: any JSON number fills a number field; an integer field takes the
// whole part of a fraction and refuses a value that does not fit instead of
// wrapping it. A boolean reads as 1 or 0 in an integer field and is refused
// where a floating-point number is expected; the other rule is asked for
// explicitly with JsonBooleans.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/JsonTypes.h"

namespace q7::platform {

// A problem of a JSON text: "line 3, column 7: ..." or "member \"a.b\": ...".
// Callers put the file's name in front.
class JsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One JSON value of text: nothing but white space (and comments where
// allowed) after it; a UTF-8 byte order mark at the start is skipped.
// Throws JsonError "line L, column C: <what was wrong>".
nlohmann::json parseJsonText(std::string_view text, JsonComments comments);

// The text of a JSON error, or of any other exception, in our words: a
// JsonError's own text, the library's exceptions without their text.
std::string jsonErrorText(const std::exception& error);

// A value of a parsed document together with its path from the top, through
// which every member is read. It refers into the document, which must outlive
// it.
class JsonNode {
public:
  explicit JsonNode(const nlohmann::json& value, std::string path = {}) : value_(&value), path_(std::move(path)) {}

  const nlohmann::json& value() const { return *value_; }
  const std::string& path() const { return path_; }
  bool isNull() const { return value_->is_null(); }
  bool isObject() const { return value_->is_object(); }
  bool isArray() const { return value_->is_array(); }

  // "member \"a.b\"", or "the top level" for the document itself.
  std::string where() const;
  // Throws JsonError: where() + ": " + what.
  [[noreturn]] void fail(std::string_view what) const;
  // "<expected> was expected, found <a string, a number, ...>".
  [[noreturn]] void wrongType(std::string_view expected) const;

  // Members of an object (the value must be one): absent gives nothing.
  std::optional<JsonNode> find(std::string_view key) const;
  // A member that must be there: "member \"a.key\" is missing".
  JsonNode at(std::string_view key) const;
  // The members of an object, in key order.
  std::vector<std::pair<std::string, JsonNode>> members() const;

  // The elements of an array (the value must be one).
  std::vector<JsonNode> elements() const;
  // The elements of an array that must hold at least `count` of them.
  std::vector<JsonNode> elements(std::size_t count) const;
  // The value walked as the JSON library walks any value: the elements of an
  // array, the member values of an object, nothing for null, the value itself
  // for anything else.
  std::vector<JsonNode> entries() const;

  std::string text() const;
  bool flag() const;
  // A finite number.
  double number(JsonBooleans booleans = JsonBooleans::refused) const;
  // A whole number of T.
  template <class T>
  T integer(JsonBooleans booleans = JsonBooleans::asNumbers) const;

  // A member with its default when absent.
  std::string text(std::string_view key, std::string fallback) const;
  bool flag(std::string_view key, bool fallback) const;
  double number(std::string_view key, double fallback, JsonBooleans booleans = JsonBooleans::refused) const;
  template <class T>
  T integer(std::string_view key, T fallback, JsonBooleans booleans = JsonBooleans::asNumbers) const;
  template <class T>
  std::optional<T> optionalInteger(std::string_view key, JsonBooleans booleans = JsonBooleans::asNumbers) const;

  // The value must be an object: "an object was expected, found ...".
  const JsonNode& requireObject() const;

private:
  std::string childPath(std::string_view key) const;
  JsonNode child(std::string_view key, const nlohmann::json& value) const;
  JsonNode child(std::size_t index, const nlohmann::json& value) const;
  [[noreturn]] void outOfRangeText(const std::string& lo, const std::string& hi) const;

  const nlohmann::json* value_;
  std::string path_;
};

template <class T>
T JsonNode::integer(JsonBooleans booleans) const {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  const nlohmann::json& v = *value_;
  if (v.is_boolean() && booleans == JsonBooleans::asNumbers) return static_cast<T>(v.get<bool>() ? 1 : 0);
  bool fits = false;
  T result{};
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    fits = n <= static_cast<std::uint64_t>(hi);
    result = static_cast<T>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) fits = n >= 0 && static_cast<std::uint64_t>(n) <= hi;
    else fits = n >= static_cast<std::int64_t>(lo) && n <= static_cast<std::int64_t>(hi);
    result = static_cast<T>(n);
  } else if (v.is_number_float()) {
    const double n = std::trunc(v.get<double>());
    // hi + 1.0 is a power of two, so exact.
    fits = n >= static_cast<double>(lo) && n < static_cast<double>(hi) + 1.0;
    if (fits) result = static_cast<T>(n);
  } else {
    wrongType("a number");
  }
  if (!fits) outOfRangeText(std::to_string(lo), std::to_string(hi));
  return result;
}

template <class T>
T JsonNode::integer(std::string_view key, T fallback, JsonBooleans booleans) const {
  const auto member = find(key);
  return member ? member->integer<T>(booleans) : fallback;
}

template <class T>
std::optional<T> JsonNode::optionalInteger(std::string_view key, JsonBooleans booleans) const {
  const auto member = find(key);
  if (!member) return std::nullopt;
  return member->integer<T>(booleans);
}

} // namespace q7::platform
