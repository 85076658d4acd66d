#include "storage/MetaJson.h"

#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace q7::storage {

using nlohmann::json;

namespace {

constexpr a2l::DataType kDataTypes[] = {
    a2l::DataType::UBYTE,        a2l::DataType::SBYTE,        a2l::DataType::UWORD,
    a2l::DataType::SWORD,        a2l::DataType::ULONG,        a2l::DataType::SLONG,
    a2l::DataType::A_UINT64,     a2l::DataType::A_INT64,      a2l::DataType::FLOAT16_IEEE,
    a2l::DataType::FLOAT32_IEEE, a2l::DataType::FLOAT64_IEEE,
};

// A signal type that names no data type ends reading with its own message.
struct UnknownType {
  std::string text;
};

[[noreturn]] void throwTypeError(const json& value, const char* expected) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

// A JSON number as an integer field: a fraction is cut toward zero; a value
// that does not fit the field is refused with its key named, never wrapped
// or clamped. The 32- and 8-bit fields also take booleans, as the library
// does; the 64-bit ones numbers only.
template <class T>
T readInteger(const json& value, const std::string& key) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  const auto outOfRange = [&] {
    return std::out_of_range(key + ": " + value.dump() + " is out of range (" + std::to_string(lo) + " to " +
                             std::to_string(hi) + ")");
  };
  if (value.is_boolean()) {
    if constexpr (sizeof(T) <= 4) return static_cast<T>(value.get<bool>() ? 1 : 0);
    throwTypeError(value, "number");
  }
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
    // hi + 1.0 is a power of two, exact for every width used here.
    if (!(v >= static_cast<double>(lo) && v < static_cast<double>(hi) + 1.0)) throw outOfRange();
    return static_cast<T>(v);
  }
  throwTypeError(value, "number");
}

double readDouble(const json& value) {
  if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return value.get<double>();
}

std::string readString(const json& value) { return value.get<std::string>(); }

const json& requireArray(const json& value) {
  if (!value.is_array()) throwTypeError(value, "array");
  return value;
}

template <class Array>
void readNumbers(const json& value, Array& out) {
  const json& array = requireArray(value);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = readDouble(array.at(i));
}

json doublesToJson(const auto& values) {
  json array = json::array();
  for (double v : values) array.push_back(v);
  return array;
}

json signalToJson(const SignalInfo& signal) {
  json object = json::object();
  object["name"] = signal.name;
  object["description"] = signal.description;
  if (!signal.displayName.empty()) object["displayName"] = signal.displayName;
  object["type"] = a2l::dataTypeName(signal.type);
  object["byteOrder"] = signal.byteOrder == a2l::ByteOrder::MsbFirst ? "MSB_FIRST" : "MSB_LAST";
  if (signal.bitMask) object["bitMask"] = *signal.bitMask;
  object["recordOffset"] = signal.recordOffset;
  object["conversion"] = conversionToJson(signal.conversion);
  return object;
}

json groupToJson(const GroupInfo& group) {
  json object = json::object();
  object["name"] = group.name;
  if (!group.ecu.empty()) object["ecu"] = group.ecu;
  object["recordSize"] = group.recordSize;
  object["cycleNs"] = group.cycleNs;
  json signals = json::array();
  for (const SignalInfo& signal : group.signals) signals.push_back(signalToJson(signal));
  object["signals"] = std::move(signals);
  return object;
}

SignalInfo signalFromJson(const json& object, const std::string& key) {
  SignalInfo signal;
  signal.name = readString(object.at("name"));
  if (auto it = object.find("description"); it != object.end()) signal.description = readString(*it);
  if (auto it = object.find("displayName"); it != object.end()) signal.displayName = readString(*it);
  const std::string type = readString(object.at("type"));
  bool known = false;
  for (a2l::DataType candidate : kDataTypes) {
    if (type == a2l::dataTypeName(candidate)) {
      signal.type = candidate;
      known = true;
      break;
    }
  }
  if (!known) throw UnknownType{type};
  signal.byteOrder =
      readString(object.at("byteOrder")) == "MSB_FIRST" ? a2l::ByteOrder::MsbFirst : a2l::ByteOrder::MsbLast;
  if (auto it = object.find("bitMask"); it != object.end())
    signal.bitMask = readInteger<std::uint64_t>(*it, key + ".bitMask");
  signal.recordOffset = readInteger<std::uint32_t>(object.at("recordOffset"), key + ".recordOffset");
  signal.conversion = conversionFromJson(object.at("conversion"), key + ".conversion");
  return signal;
}

GroupInfo groupFromJson(const json& object, const std::string& key) {
  GroupInfo group;
  group.name = readString(object.at("name"));
  if (auto it = object.find("ecu"); it != object.end()) group.ecu = readString(*it);
  group.recordSize = readInteger<std::uint32_t>(object.at("recordSize"), key + ".recordSize");
  if (auto it = object.find("cycleNs"); it != object.end())
    group.cycleNs = readInteger<std::int64_t>(*it, key + ".cycleNs");
  // Lists iterate like the library does: null gives nothing, an object its
  // values, any other single value itself.
  for (const json& signal : object.at("signals"))
    group.signals.push_back(signalFromJson(signal, key + ".signals[" + std::to_string(group.signals.size()) + "]"));
  return group;
}

std::string versionMessage(std::uint32_t version) {
  std::string text = "unsupported recording format version " + std::to_string(version);
  if (version <= 1) text += " (recorded by an older Orvane)";
  return text;
}

} // namespace

json conversionToJson(const a2l::ConversionSpec& spec) {
  json object = json::object();
  object["type"] = static_cast<int>(spec.type);
  object["unit"] = spec.unit;
  object["format"] = spec.format;
  object["linear"] = doublesToJson(spec.linear);
  object["ratFunc"] = doublesToJson(spec.ratFunc);
  if (!spec.table.empty()) {
    json table = json::array();
    for (const auto& [input, output] : spec.table) table.push_back(json::array({input, output}));
    object["table"] = std::move(table);
  }
  if (spec.defaultNumeric) object["defaultNumeric"] = *spec.defaultNumeric;
  if (!spec.verbal.empty()) {
    json verbal = json::array();
    for (const a2l::VerbalRange& range : spec.verbal)
      verbal.push_back(json{{"min", range.min}, {"max", range.max}, {"text", range.text}});
    object["verbal"] = std::move(verbal);
    object["defaultText"] = spec.defaultText;
  }
  if (!spec.formula.empty()) {
    object["formula"] = spec.formula;
    object["formulaInv"] = spec.formulaInv;
  }
  return object;
}

a2l::ConversionSpec conversionFromJson(const json& object, const std::string& key) {
  a2l::ConversionSpec spec;
  spec.type = static_cast<a2l::ConversionType>(readInteger<std::uint8_t>(object.at("type"), key + ".type"));
  if (auto it = object.find("unit"); it != object.end()) spec.unit = readString(*it);
  if (auto it = object.find("format"); it != object.end()) spec.format = readString(*it);
  readNumbers(object.at("linear"), spec.linear);
  readNumbers(object.at("ratFunc"), spec.ratFunc);
  if (auto it = object.find("table"); it != object.end()) {
    for (const json& pair : requireArray(*it)) {
      std::array<double, 2> entry{};
      readNumbers(pair, entry);
      spec.table.emplace_back(entry[0], entry[1]);
    }
  }
  if (auto it = object.find("defaultNumeric"); it != object.end()) spec.defaultNumeric = readDouble(*it);
  if (auto it = object.find("verbal"); it != object.end()) {
    for (const json& range : *it) {
      a2l::VerbalRange entry;
      entry.min = readDouble(range.at("min"));
      entry.max = readDouble(range.at("max"));
      entry.text = readString(range.at("text"));
      spec.verbal.push_back(std::move(entry));
    }
    if (auto text = object.find("defaultText"); text != object.end()) spec.defaultText = readString(*text);
  }
  if (auto it = object.find("formula"); it != object.end()) spec.formula = readString(*it);
  if (auto it = object.find("formulaInv"); it != object.end()) spec.formulaInv = readString(*it);
  return spec;
}

std::string formatMeta(const RecordingInfo& info) {
  json document = json::object();
  document["formatVersion"] = info.formatVersion;
  document["source"] = info.source;
  document["startUtcNs"] = info.startUtcNs;
  document["startHostNs"] = info.startHostNs;
  json groups = json::array();
  for (const GroupInfo& group : info.groups) groups.push_back(groupToJson(group));
  document["groups"] = std::move(groups);
  return document.dump(1, ' ', false, json::error_handler_t::replace);
}

Result<void> writeMeta(const std::filesystem::path& dir, const RecordingInfo& info) {
  const std::string text = formatMeta(info);
  // Replace, never truncate in place: a reader may hold the old file.
  return platform::replaceFile(dir / "meta.json", text);
}

Result<RecordingInfo> loadMeta(const std::filesystem::path& dir) {
  auto file = platform::openRegularFile(dir / "meta.json");
  if (!file) {
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "no recording in " + platform::pathToUtf8(dir)};
    return file.error();
  }
  auto text = platform::readWholeFile(file.value(), dir / "meta.json");
  if (!text) return text.error();
  return parseMeta(text.value());
}

Result<RecordingInfo> parseMeta(std::string_view text) {
  try {
    const json document = json::parse(text.begin(), text.end(), nullptr, true, false);
    RecordingInfo info;
    const auto version = readInteger<std::uint32_t>(document.at("formatVersion"), "formatVersion");
    if (version != 2) return Error{ErrorCode::unsupported, versionMessage(version)};
    if (auto it = document.find("source"); it != document.end()) info.source = readString(*it);
    info.startUtcNs = readInteger<std::int64_t>(document.at("startUtcNs"), "startUtcNs");
    info.startHostNs = readInteger<std::int64_t>(document.at("startHostNs"), "startHostNs");
    for (const json& group : document.at("groups"))
      info.groups.push_back(groupFromJson(group, "groups[" + std::to_string(info.groups.size()) + "]"));
    info.formatVersion = version;
    return info;
  } catch (const UnknownType& unknown) {
    return Error{ErrorCode::invalidArgument, "meta.json: unknown type " + unknown.text};
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, std::string("meta.json: ") + error.what()};
  }
}

} // namespace q7::storage
