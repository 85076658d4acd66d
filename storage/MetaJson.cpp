/*
 * Turns a RecordingInfo into the text of meta.json and back, with a writing and a reading function
 * for each nested part. formatMeta builds one JSON tree from those parts and writeMeta replaces
 * the file with its text; loadMeta reads the file and parseMeta walks the tree through JsonNode.
 * Bad content is raised as an exception in the reading helpers and becomes an Error only in
 * parseMeta. Many keys are left out when their value is empty or zero and have a fallback on
 * reading, so the two functions of a part must change together.
 */
#include "storage/MetaJson.h"

#include "platform/FileReplacement.h"
#include "platform/JsonRead.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Text.h"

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
#include <utility>

namespace q7::storage {

using nlohmann::json;
using platform::JsonBooleans;
using platform::JsonNode;

namespace {

// The types signalFromJson can find by name. A type missing here would still be written by
// signalToJson, but the recording would then be refused on loading.
constexpr a2l::DataType kDataTypes[] = {
    a2l::DataType::UBYTE,        a2l::DataType::SBYTE,        a2l::DataType::UWORD,
    a2l::DataType::SWORD,        a2l::DataType::ULONG,        a2l::DataType::SLONG,
    a2l::DataType::A_UINT64,     a2l::DataType::A_INT64,      a2l::DataType::FLOAT16_IEEE,
    a2l::DataType::FLOAT32_IEEE, a2l::DataType::FLOAT64_IEEE,
};

// Integers: any JSON number, a fraction cut toward zero; a value that does
// not fit its field is refused, never wrapped. The fields of 32 bits or less
// also take true and false as 1 and 0; the 64-bit ones numbers only.
template <class T>
T readInteger(const JsonNode& node) {
  return node.integer<T>(sizeof(T) <= 4 ? JsonBooleans::asNumbers : JsonBooleans::refused);
}

// Non-finite doubles are written as null.
double readDouble(const JsonNode& node) {
  // An infinity is written as null too, so it comes back as NaN.
  if (node.isNull()) return std::numeric_limits<double>::quiet_NaN();
  return node.number();
}

template <class Array>
void readNumbers(const JsonNode& node, Array& out) {
  // Fills slots that already exist and never appends, so the caller's array sets how many numbers
  // are read: two for a table pair.
  const auto elements = node.elements(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = readDouble(elements[i]);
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
  // Depends on whether a mask is set, not on its value: a mask of 0 is written, and no mask leaves
  // the key out.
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
  if (group.silenceNs != 0) object["silenceNs"] = group.silenceNs;
  json signals = json::array();
  for (const SignalInfo& signal : group.signals) signals.push_back(signalToJson(signal));
  object["signals"] = std::move(signals);
  return object;
}

// Name, type, byte order, offset and conversion are asked for without a fallback. The texts for
// people and the mask may be absent, as signalToJson leaves out an empty displayName and an unset
// mask.
SignalInfo signalFromJson(const JsonNode& object) {
  SignalInfo signal;
  signal.name = object.at("name").text();
  signal.description = object.text("description", "");
  signal.displayName = object.text("displayName", "");
  // The node is kept beside its text so that the failure below is raised on the type itself rather
  // than on the whole signal.
  const JsonNode typeNode = object.at("type");
  const std::string type = typeNode.text();
  bool known = false;
  for (a2l::DataType candidate : kDataTypes) {
    if (type == a2l::dataTypeName(candidate)) {
      signal.type = candidate;
      known = true;
      break;
    }
  }
  if (!known) typeNode.fail("unknown type " + type);
  // Only the exact text MSB_FIRST selects that order; other text reads as MsbLast.
  signal.byteOrder = object.at("byteOrder").text() == "MSB_FIRST" ? a2l::ByteOrder::MsbFirst : a2l::ByteOrder::MsbLast;
  if (const auto mask = object.find("bitMask")) signal.bitMask = readInteger<std::uint64_t>(*mask);
  signal.recordOffset = readInteger<std::uint32_t>(object.at("recordOffset"));
  signal.conversion = conversionFromJson(object.at("conversion"));
  return signal;
}

GroupInfo groupFromJson(const JsonNode& object) {
  GroupInfo group;
  group.name = object.at("name").text();
  group.ecu = object.text("ecu", "");
  group.recordSize = readInteger<std::uint32_t>(object.at("recordSize"));
  // groupToJson writes cycleNs every time, yet a file without it still loads and the group keeps
  // the field's initial value.
  if (const auto cycle = object.find("cycleNs")) group.cycleNs = readInteger<std::int64_t>(*cycle);
  if (const auto silence = object.find("silenceNs")) group.silenceNs = readInteger<std::int64_t>(*silence);
  // Lists iterate like the library does: null gives nothing, an object its
  // values, any other single value itself.
  for (const JsonNode& signal : object.at("signals").entries()) group.signals.push_back(signalFromJson(signal));
  return group;
}

// Serves both directions, so a new kind needs its entry here. Without one, gapKindName writes it
// as outage and the kind is lost on the way back.
constexpr std::pair<DataGap::Kind, const char*> kGapKinds[] = {
    {DataGap::Kind::outage, "outage"},
    {DataGap::Kind::dropped, "dropped"},
    {DataGap::Kind::silent, "silent"},
    {DataGap::Kind::bus, "bus"},
    {DataGap::Kind::lost, "lost"},
    {DataGap::Kind::unplaced, "unplaced"},
};

const char* gapKindName(DataGap::Kind kind) {
  for (const auto& [known, name] : kGapKinds)
    if (known == kind) return name;
  return "outage";
}

// A kind this reader does not know is a stretch without data all the same.
DataGap::Kind gapKind(const std::string& name) {
  for (const auto& [kind, known] : kGapKinds)
    if (name == known) return kind;
  return DataGap::Kind::outage;
}

json gapToJson(const DataGap& gap) {
  json object = json::object();
  object["kind"] = gapKindName(gap.kind);
  object["startNs"] = gap.startNs;
  object["endNs"] = gap.endNs;
  // An empty list leaves the key out, and gapFromJson then returns an empty list again, so the two
  // cases are one to a reader.
  if (!gap.groups.empty()) object["groups"] = gap.groups;
  if (!gap.reason.empty()) object["reason"] = gap.reason;
  if (gap.records != 0) object["records"] = gap.records;
  return object;
}

DataGap gapFromJson(const JsonNode& object) {
  DataGap gap;
  gap.kind = gapKind(object.text("kind", "outage"));
  gap.startNs = readInteger<std::int64_t>(object.at("startNs"));
  gap.endNs = readInteger<std::int64_t>(object.at("endNs"));
  // The numbers must fit 16 bits: 65535 is read, while 65536 fails the load instead of turning
  // into group 0.
  if (const auto groups = object.find("groups"))
    for (const JsonNode& group : groups->elements()) gap.groups.push_back(readInteger<std::uint16_t>(group));
  gap.reason = object.text("reason", "");
  if (const auto records = object.find("records")) gap.records = readInteger<std::uint64_t>(*records);
  return gap;
}

// Only the counts that are not zero.
json linkLossesToJson(const LinkLosses& losses) {
  json object = json::object();
  if (!losses.ecu.empty()) object["ecu"] = losses.ecu;
  if (losses.lostPackets != 0) object["lostPackets"] = losses.lostPackets;
  if (losses.malformedDatagrams != 0) object["malformedDatagrams"] = losses.malformedDatagrams;
  if (losses.badFrames != 0) object["badFrames"] = losses.badFrames;
  return object;
}

// The counterpart of leaving out zero counts: an absent key gives 0, while a key that is there
// must hold a number that fits.
std::uint64_t countOr0(const JsonNode& object, const char* key) {
  const auto count = object.find(key);
  return count ? readInteger<std::uint64_t>(*count) : 0;
}

LinkLosses linkLossesFromJson(const JsonNode& object) {
  LinkLosses losses;
  losses.ecu = object.text("ecu", "");
  losses.lostPackets = countOr0(object, "lostPackets");
  losses.malformedDatagrams = countOr0(object, "malformedDatagrams");
  losses.badFrames = countOr0(object, "badFrames");
  return losses;
}

std::string versionMessage(std::uint32_t version) {
  std::string text = "unsupported recording format version " + std::to_string(version);
  // Versions 0 and 1 get the added remark; a version above the supported 2, such as 3, gets the
  // bare message because it cannot be older.
  if (version <= 1) text += " (recorded by an older Orvane)";
  return text;
}

} // namespace

json conversionToJson(const a2l::ConversionSpec& spec) {
  json object = json::object();
  // The enumerator's number itself is stored, so these numbers are part of the file format:
  // renumbering ConversionType would change the meaning of recordings already written.
  object["type"] = static_cast<int>(spec.type);
  object["unit"] = spec.unit;
  object["format"] = spec.format;
  object["linear"] = doublesToJson(spec.linear);
  object["ratFunc"] = doublesToJson(spec.ratFunc);
  if (!spec.table.empty()) {
    json table = json::array();
    // Each row becomes a two-element array, input first; conversionFromJson relies on that order.
    for (const auto& [input, output] : spec.table) table.push_back(json::array({input, output}));
    object["table"] = std::move(table);
  }
  if (spec.defaultNumeric) object["defaultNumeric"] = *spec.defaultNumeric;
  if (!spec.verbal.empty()) {
    json verbal = json::array();
    for (const a2l::VerbalRange& range : spec.verbal)
      verbal.push_back(json{{"min", range.min}, {"max", range.max}, {"text", range.text}});
    object["verbal"] = std::move(verbal);
    // Stored only along with ranges, and conversionFromJson looks for it only where it finds the
    // verbal key. In the same way formulaInv is written only beside a formula.
    object["defaultText"] = spec.defaultText;
  }
  if (!spec.formula.empty()) {
    object["formula"] = spec.formula;
    object["formulaInv"] = spec.formulaInv;
  }
  return object;
}

a2l::ConversionSpec conversionFromJson(const JsonNode& object) {
  a2l::ConversionSpec spec;
  // Read as an unsigned 8-bit number, so 256 or -1 is refused and never reaches the cast.
  spec.type = static_cast<a2l::ConversionType>(readInteger<std::uint8_t>(object.at("type")));
  spec.unit = object.text("unit", "");
  spec.format = object.text("format", "");
  readNumbers(object.at("linear"), spec.linear);
  readNumbers(object.at("ratFunc"), spec.ratFunc);
  if (const auto table = object.find("table")) {
    for (const JsonNode& pair : table->elements()) {
      std::array<double, 2> entry{};
      readNumbers(pair, entry);
      spec.table.emplace_back(entry[0], entry[1]);
    }
  }
  if (const auto fallback = object.find("defaultNumeric")) spec.defaultNumeric = readDouble(*fallback);
  if (const auto verbal = object.find("verbal")) {
    for (const JsonNode& range : verbal->entries()) {
      a2l::VerbalRange entry;
      entry.min = readDouble(range.at("min"));
      entry.max = readDouble(range.at("max"));
      entry.text = range.at("text").text();
      spec.verbal.push_back(std::move(entry));
    }
    spec.defaultText = object.text("defaultText", "");
  }
  spec.formula = object.text("formula", "");
  spec.formulaInv = object.text("formulaInv", "");
  return spec;
}

std::string formatMeta(const RecordingInfo& info) {
  // The library's default object type sorts its keys, so the order of the assignments below does
  // not show in the file.
  json document = json::object();
  // Taken from info as it stands. parseMeta accepts only 2, so another value here makes a file
  // that cannot be loaded again.
  document["formatVersion"] = info.formatVersion;
  document["source"] = info.source;
  document["startUtcNs"] = info.startUtcNs;
  document["startHostNs"] = info.startHostNs;
  json groups = json::array();
  for (const GroupInfo& group : info.groups) groups.push_back(groupToJson(group));
  document["groups"] = std::move(groups);
  // Only when there are any, so that a recording without them reads in
  // every reader as it always did.
  if (!info.gaps.empty()) {
    json gaps = json::array();
    for (const DataGap& gap : info.gaps) gaps.push_back(gapToJson(gap));
    document["gaps"] = std::move(gaps);
  }
  if (info.recordsDropped != 0) document["recordsDropped"] = info.recordsDropped;
  // Written only while true; parseMeta takes a missing key as false, so a finished recording
  // carries no trace of it.
  if (info.writing) document["writing"] = true;
  if (!info.linkLosses.empty()) {
    json links = json::array();
    for (const LinkLosses& losses : info.linkLosses) links.push_back(linkLossesToJson(losses));
    document["linkLosses"] = std::move(links);
  }
  // The replace handler puts U+FFFD where a text is not valid UTF-8. The library's default would
  // throw instead, and a single odd signal name would keep the whole description from being
  // written.
  return document.dump(1, ' ', false, json::error_handler_t::replace);
}

std::string storedText(std::string_view text) {
  // Valid UTF-8 passes through JSON unchanged, so the round trip below is needed only for other
  // texts.
  if (platform::isUtf8(text)) return std::string(text);
  // As formatMeta writes it, and as it is read back.
  const json written = std::string(text);
  // The dump replaces the bad bytes and the parse undoes the escaping, so quotes and backslashes
  // come back as they were: the bytes 41 FF become an A followed by U+FFFD. The error handler must
  // stay the same as in formatMeta, or groupFingerprint would hash such a name differently when
  // writing and after loading.
  return json::parse(written.dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

Result<void> writeMeta(const std::filesystem::path& dir, const RecordingInfo& info) {
  // The text is complete before the file is touched, so an exception while formatting leaves the
  // old meta.json in place.
  const std::string text = formatMeta(info);
  // Replace, never truncate in place: a reader may hold the old file.
  return platform::replaceFile(dir / "meta.json", text);
}

Result<RecordingInfo> loadMeta(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "meta.json";
  auto file = platform::openRegularFile(path);
  if (!file) {
    // Missing or unreadable: what the system said of meta.json.
    if (file.error().osError != 0) return withContext("no recording in " + platform::pathToUtf8(dir), file.error());
    // Without a system error number the message goes on as it is, with no word of a missing
    // recording.
    return file.error();
  }
  auto text = platform::readWholeFile(file.value(), path);
  if (!text) return text.error();
  // The whole path is passed as the name, so every parse error begins with the file it concerns.
  return parseMeta(text.value(), platform::pathToUtf8(path));
}

// Returns a complete RecordingInfo or an Error; name serves only as the start of the messages.
Result<RecordingInfo> parseMeta(std::string_view text, std::string_view name) {
  try {
    const json document = platform::parseJsonText(text, platform::JsonComments::refused);
    const JsonNode root(document);
    RecordingInfo info;
    // Checked before the other keys are read, so that a file of another version is reported as
    // unsupported and not as one with a missing or wrong key.
    const auto version = readInteger<std::uint32_t>(root.at("formatVersion"));
    if (version != 2) return Error{ErrorCode::unsupported, std::string(name) + ": " + versionMessage(version)};
    info.source = root.text("source", "");
    info.startUtcNs = readInteger<std::int64_t>(root.at("startUtcNs"));
    info.startHostNs = readInteger<std::int64_t>(root.at("startHostNs"));
    for (const JsonNode& group : root.at("groups").entries()) info.groups.push_back(groupFromJson(group));
    // Stricter than the groups above: each item must be an object, where the groups take whatever
    // the list yields and leave the check to groupFromJson.
    if (const auto gaps = root.find("gaps"))
      for (const JsonNode& gap : gaps->elements()) info.gaps.push_back(gapFromJson(gap.requireObject()));
    if (const auto dropped = root.find("recordsDropped")) info.recordsDropped = readInteger<std::uint64_t>(*dropped);
    info.writing = root.flag("writing", false);
    if (const auto links = root.find("linkLosses"))
      for (const JsonNode& losses : links->elements())
        info.linkLosses.push_back(linkLossesFromJson(losses.requireObject()));
    info.formatVersion = version;
    return info;
  } catch (const std::exception& error) {
    // Whatever derives from std::exception ends here, from a syntax error to an unknown signal
    // type deep inside a group. The partly filled info is dropped with it.
    return Error{ErrorCode::invalidArgument, std::string(name) + ": " + platform::jsonErrorText(error)};
  }
}

} // namespace q7::storage
