/*
 * Turns a JSON variable list and the debug information of an ELF file into the text of an A2L
 * file. Global variables are flattened to scalar leaves, those that match a pattern are selected,
 * and the text is written in order: head, conversions, record layouts, objects. A selected
 * variable points to its pattern, from which later steps read its settings, so the pattern list
 * must stay in place once selection has begun. Objects refer to conversions and record layouts by
 * names built from the same prefixes. Exceptions on the way become the error result of
 * generateA2l.
 */
#include "elf/A2lGenerator.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "a2l/A2lTextWriter.h"
#include "elf/A2lLimits.h"
#include "elf/A2lNames.h"
#include "elf/GeneratorConfig.h"
#include "elf/ScalarVariable.h"

namespace q7::elf2a2l {
namespace {

using platform::JsonNode;

// The generator reads true and false as 1 and 0 wherever it expects a number.
constexpr auto kBooleans = platform::JsonBooleans::asNumbers;

// A leaf that passed selection. Its type is a valid index into debugInfo.types, since
// selectVariable drops leaves without an A2L data type; the writers rely on that and index
// unchecked.
struct SelectedVariable {
  std::string name; // the A2L name
  std::uint64_t address = 0;
  std::int32_t type = -1;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> bitMask;
  VariablePattern* pattern = nullptr;
  A2lDataType dataType;
};

std::optional<JsonNode> setting(const SelectedVariable& selected, const char* key) {
  return selected.pattern->settings.find(key);
}

double numberSetting(const SelectedVariable& selected, const char* key, double fallback) {
  return selected.pattern->settings.number(key, fallback, kBooleans);
}

std::string stringSetting(const SelectedVariable& selected, const char* key) {
  return selected.pattern->settings.text(key, "");
}

bool flagSetting(const SelectedVariable& selected, const char* key) {
  return selected.pattern->settings.flag(key, false);
}

// A literal prefix selects the members and elements of a variable: "cfg"
// takes "cfg.gain" and "cfg[3]", not "cfg2".
bool patternMatches(std::string_view pattern, std::string_view name) {
  if (globMatch(pattern, name)) return true;
  // The size test comes first, because name[pattern.size()] must be a valid index. For "cfg" and
  // "cfg2" the character after the prefix is "2", so there is no match.
  return pattern.size() < name.size() && name.starts_with(pattern) &&
         (name[pattern.size()] == '.' || name[pattern.size()] == '[');
}

struct Selection {
  std::vector<SelectedVariable> variables;
  std::set<std::string> names;
};

void selectVariable(const elf::DebugInfo& debugInfo, const elf::GlobalVariable& variable, GeneratorConfig& config,
                    Selection& selection, std::vector<std::string>& warnings) {
  // Held back until a leaf of this variable matches a pattern, so that variables nobody asked for
  // cause no warnings.
  std::vector<std::string> flatteningWarnings;
  const std::vector<elf::ScalarVariable> leaves =
      elf::flattenVariables(debugInfo, variable, config.maxArrayElements, &flatteningWarnings);
  bool matched = false;
  for (const elf::ScalarVariable& leaf : leaves) {
    // The first matching pattern in the list supplies all settings of the leaf. "cfg.gain" has to
    // stand before "cfg" for its own settings to count.
    const auto pattern = std::find_if(config.patterns.begin(), config.patterns.end(),
                                      [&](const VariablePattern& p) { return patternMatches(p.name, leaf.name); });
    if (pattern == config.patterns.end()) continue;
    // Set before the type is examined, so a pattern whose leaves are all skipped is not also
    // reported as matching nothing.
    pattern->used = true;
    matched = true;
    const bool typed = leaf.type >= 0 && static_cast<std::size_t>(leaf.type) < debugInfo.types.size();
    const std::optional<A2lDataType> dataType = typed ? a2lTypeName(debugInfo.types[leaf.type], leaf.size) : std::nullopt;
    if (!dataType) {
      warnings.push_back(leaf.name + ": type " + elf::typeName(debugInfo, leaf.type) + " skipped");
      continue;
    }
    // Pointers are taken only if the pattern asks for them. The index is valid here, since without
    // a valid type there is no dataType.
    if (debugInfo.types[leaf.type].kind == elf::TypeKind::pointer) {
      if (!pattern->settings.flag("pointer", false)) continue;
    }
    std::string name = sanitizeIdentifier(leaf.name);
    // Different leaves may come out with the same identifier; the first keeps it and later ones
    // are left out. The insert copies the name, so it can still be moved below.
    if (!selection.names.insert(name).second) continue;
    SelectedVariable selected;
    selected.name = std::move(name);
    selected.address = leaf.address;
    selected.type = leaf.type;
    selected.size = leaf.size;
    if (leaf.isBitField) selected.bitMask = leaf.bitMask;
    selected.pattern = &*pattern;
    selected.dataType = *dataType;
    selection.variables.push_back(std::move(selected));
  }
  if (matched) warnings.insert(warnings.end(), flatteningWarnings.begin(), flatteningWarnings.end());
}

// A verbal key is the whole of a decimal integer: "1abc" or " 1" would read
// as 1 and quietly collide with the key "1".
std::int64_t verbalKey(const JsonNode& verbal, const std::string& key) {
  // from_chars accepts a minus but no plus sign, so a leading plus is skipped by hand: "+5" gives
  // 5, while a lone "+" leaves nothing to read and is refused.
  std::int64_t value = 0;
  const char* begin = key.data() + (key.starts_with('+') ? 1 : 0);
  const char* end = key.data() + key.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // Tested first, since a key such as 9223372036854775808, one past the largest int64, has ec set
  // too and would otherwise be called not a whole number.
  if (ec == std::errc::result_out_of_range) verbal.fail("the key '" + key + "' is out of range");
  if (ec != std::errc() || ptr != end || begin == end) verbal.fail("the key '" + key + "' is not a whole number");
  return value;
}

using VerbalTable = std::vector<std::pair<std::int64_t, std::string>>;

VerbalTable verbalTable(const elf::DebugInfo& debugInfo, const SelectedVariable& selected, std::vector<std::string>& warnings) {
  // A "verbal" setting replaces the enumerators of the type altogether, even when it is empty; an
  // empty table makes writeConversion go by factor and offset.
  VerbalTable table;
  if (const auto verbal = setting(selected, "verbal")) {
    if (verbal->isObject()) {
      std::set<std::int64_t> seen;
      for (const auto& [key, text] : verbal->members()) {
        const std::int64_t value = verbalKey(*verbal, key);
        std::string entry = text.text();
        // Different spellings can mean one value: "1" and "+1" both read as 1. The first one met
        // is kept.
        if (!seen.insert(value).second) {
          warnings.push_back(selected.name + ": verbal value " + std::to_string(value) + " given twice, key '" + key +
                             "' left out");
          continue;
        }
        table.emplace_back(value, std::move(entry));
      }
    } else if (verbal->isArray()) {
      std::int64_t value = 0;
      for (const JsonNode& text : verbal->elements()) table.emplace_back(value++, text.text());
    } else {
      verbal->wrongType("an object or an array");
    }
    return table;
  }
  if (const std::vector<elf::Enumerator>* entries = verbalEntries(debugInfo.types[selected.type]))
    for (const elf::Enumerator& e : *entries) table.emplace_back(e.value, e.name);
  return table;
}

// Writes the conversion of one variable, with its value table if it has one. Selected names are
// unique, so the CM_ and VT_ names are too; writeObject builds the same CM_ name for its
// reference.
void writeConversion(std::ostream& out, const elf::DebugInfo& debugInfo, const SelectedVariable& selected,
                     std::vector<std::string>& warnings) {
  const std::string unit = stringSetting(selected, "unit");
  const VerbalTable table = verbalTable(debugInfo, selected, warnings);
  const double factor = numberSetting(selected, "factor", 1);
  const double offset = numberSetting(selected, "offset", 0);
  std::string format = stringSetting(selected, "format");
  // Three decimals for floats and for anything scaled or shifted: an integer with factor 0.5 gets
  // %10.3, one without factor and offset %8.0.
  if (format.empty()) format = (factor != 1 || selected.dataType.isFloat || offset != 0) ? "%10.3" : "%8.0";
  a2l::A2lCompuMethodText method;
  method.name = "CM_" + selected.name;
  method.unit = unit;
  // A verbal table takes precedence: factor, offset and a "format" setting have no effect on this
  // path.
  if (!table.empty()) {
    method.type = a2l::A2lCompuMethodText::Type::TabVerb;
    method.format = "%8.0";
    method.compuTabRef = "VT_" + selected.name;
    out << a2l::compuMethodBlock(method) << a2l::compuVtabBlock(method.compuTabRef, table);
    return;
  }
  method.format = format;
  if (factor != 1 || offset != 0) {
    method.type = a2l::A2lCompuMethodText::Type::Linear;
    method.factor = factor;
    method.offset = offset;
  }
  out << a2l::compuMethodBlock(method);
}

// Limits that fit what the scalar can hold: the data type's range through the
// factor and offset, a bit-field's width, a boolean's two values, the
// enumerators of an enumeration (raw values, as its verbal table shows them);
// "min" and "max" are kept within that range as well.
std::pair<double, double> limits(const elf::DebugInfo& debugInfo, const SelectedVariable& selected) {
  const double factor = numberSetting(selected, "factor", 1);
  const double offset = numberSetting(selected, "offset", 0);
  const elf::TypeInfo& type = debugInfo.types[selected.type];
  const Limits raw = rawLimits(&type, selected.dataType, selected.bitMask.value_or(0));
  // LINEAR in ASAP2 means physical = factor * raw + offset. Raw values 0 to 255 with factor 0.5
  // and offset 10 have the range 10 to 137.5.
  Limits range = linearLimits(raw, factor, offset);
  Limits written = range;
  if (const std::optional<Limits> enumeration = enumerationLimits(&type, raw)) {
    // The enumerators are only the default. With enumerators 0 to 3 in an unsigned byte the limits
    // are 0 to 3, but a "max" of 10 is kept, and one of 300 is cut to 255.
    range = raw;
    written = *enumeration;
  }
  const Limits chosen = clipLimits({numberSetting(selected, "min", written.lower), numberSetting(selected, "max", written.upper)}, range);
  return {chosen.lower, chosen.upper};
}

struct Counts {
  std::size_t measurements = 0;
  std::size_t characteristics = 0;
};

void writeObject(std::ostream& out, const elf::DebugInfo& debugInfo, const GeneratorConfig& config,
                 const SelectedVariable& selected, std::set<const VariablePattern*>& warnedEvents,
                 std::vector<std::string>& warnings, Counts& counts) {
  const auto [min, max] = limits(debugInfo, selected);
  const auto description = setting(selected, "description");
  const std::string desc = description ? description->text() : elf::typeName(debugInfo, selected.type);
  a2l::A2lObjectText object;
  object.name = selected.name;
  object.quotedLongIdentifier = quoteString(desc);
  object.conversion = "CM_" + selected.name;
  object.lowerLimit = min;
  object.upperLimit = max;
  // A verbal table or no factor and offset: the limits are raw values.
  const bool raw = numberSetting(selected, "factor", 1) == 1 && numberSetting(selected, "offset", 0) == 0;
  if (raw) object.rawLimitType = selected.dataType.keyword;
  object.address = selected.address;
  object.bitMask = selected.bitMask;
  const std::string type = selected.dataType.keyword;
  // Parameters leave here, before the event is looked at: a characteristic gets neither an event
  // nor "writable". Its record layout was written by "generate" under the same RL_ name.
  if (flagSetting(selected, "parameter")) {
    object.recordLayout = "RL_" + type;
    out << a2l::characteristicBlock(object);
    ++counts.characteristics;
    return;
  }
  const auto eventSetting = setting(selected, "event");
  const std::uint16_t event = resolveEvent(eventSetting, config.events, config.defaultEvent);
  object.dataType = type;
  object.readWrite = flagSetting(selected, "writable");
  // Without configured events writeHead leaves out the DAQ block, so a measurement must not name a
  // channel then. The warning below comes once per pattern, however many elements it matches. With
  // 3 events, channels 0 to 2 exist and 3 is the first to warn about.
  if (!config.events.empty()) {
    // A channel past the configured events has no EVENT line in the DAQ block.
    if (eventSetting && event >= config.events.size() && warnedEvents.insert(selected.pattern).second)
      warnings.push_back("'" + selected.pattern->name + "': event " + std::to_string(event) + " is beyond the " +
                         std::to_string(config.events.size()) + " event(s) of \"xcp\"");
    object.event = event;
  }
  out << a2l::measurementBlock(object);
  ++counts.measurements;
}

// Cycle time and ASAP2 time unit (6: 1 ms, 7: 10 ms, 8: 100 ms) of an event.
std::pair<std::uint32_t, int> eventCycle(std::int32_t cycleMs) {
  const auto cycle = static_cast<std::uint32_t>(cycleMs);
  // Keeps the count within a byte up to 25599 ms; the division drops the remainder. 255 ms is 255
  // times 1 ms, 256 ms becomes 25 times 10 ms, 2559 ms becomes 255 times 10 ms, and 2560 ms
  // becomes 25 times 100 ms.
  if (cycle > 2559) return {cycle / 100, 8};
  if (cycle > 255) return {cycle / 10, 7};
  return {cycle, cycle == 0 ? 0 : 6};
}

// Opens PROJECT and MODULE and leaves them open; "generate" closes both after the last object.
void writeHead(std::ostream& out, const elf::ElfFile& elf, const GeneratorConfig& config) {
  const std::string description = quoteString(config.description);
  out << "ASAP2_VERSION 1 61\n"
      << "/begin PROJECT " << config.module << " " << description << "\n"
      << "  /begin HEADER \"Generated by q7-elf2a2l\"\n"
      << "    VERSION \"1.0\"\n"
      << "  /end HEADER\n"
      << "  /begin MODULE " << config.module << " " << description << "\n"
      << "    /begin MOD_COMMON \"\"\n"
      << "      BYTE_ORDER " << (elf.littleEndian ? "MSB_LAST" : "MSB_FIRST") << "\n"
      << "      ALIGNMENT_BYTE 1\n"
      << "      ALIGNMENT_WORD 2\n"
      << "      ALIGNMENT_LONG 4\n"
      << "      ALIGNMENT_FLOAT32_IEEE 4\n"
      << "      ALIGNMENT_FLOAT64_IEEE 8\n"
      << "    /end MOD_COMMON\n"
      << "    /begin IF_DATA XCP\n"
      << "      /begin PROTOCOL_LAYER\n"
      << "        0x0101";
  for (std::uint16_t timeout : config.timeoutsMs) out << " " << timeout;
  // The byte order here has to agree with the one in MOD_COMMON, so both come from the ELF file;
  // MSB_LAST means little-endian.
  out << " " << formatHex(config.maxCto, 2) << " " << formatHex(config.maxDto, 4) << "\n"
      << "        " << (elf.littleEndian ? "BYTE_ORDER_MSB_LAST" : "BYTE_ORDER_MSB_FIRST") << " ADDRESS_GRANULARITY_BYTE\n"
      << "        OPTIONAL_CMD GET_COMM_MODE_INFO OPTIONAL_CMD SET_MTA OPTIONAL_CMD UPLOAD OPTIONAL_CMD SHORT_UPLOAD\n"
      << "      /end PROTOCOL_LAYER\n";
  if (!config.events.empty()) {
    const char* timestamp = config.timestampSize == 1 ? "SIZE_BYTE" : config.timestampSize == 2 ? "SIZE_WORD" : "SIZE_DWORD";
    out << "      /begin DAQ\n"
        << "        DYNAMIC 0 " << config.events.size()
        << " 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE IDENTIFICATION_FIELD_TYPE_ABSOLUTE\n"
        << "        GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE " << config.maxOdtEntrySize << " OVERLOAD_INDICATION_PID\n"
        << "        /begin TIMESTAMP_SUPPORTED 1 " << timestamp << " UNIT_1MS /end TIMESTAMP_SUPPORTED\n";
    // The index in config.events is the channel number, the same numbering writeObject uses for
    // the event of a measurement.
    for (std::size_t channel = 0; channel < config.events.size(); ++channel) {
      const ConfiguredEvent& event = config.events[channel];
      const auto [cycle, unit] = eventCycle(event.cycleMs);
      out << "        /begin EVENT " << quoteString(event.name) << " " << quoteString(event.name) << " " << channel << " DAQ 1 "
          << cycle << " " << unit << " 0 /end EVENT\n";
    }
    out << "      /end DAQ\n";
  }
  switch (config.transport) {
  case XcpTransport::serial:
    out << "      /begin XCP_ON_SxI\n"
        << "        0x0100 " << config.baudrate << "\n"
        << "      /end XCP_ON_SxI\n";
    break;
  case XcpTransport::can:
    out << "      /begin XCP_ON_CAN\n"
        << "        0x0100\n"
        << "        CAN_ID_MASTER " << formatHex(config.cmdId, 4) << "\n"
        << "        CAN_ID_SLAVE " << formatHex(config.resId, 4) << "\n"
        << "        BAUDRATE " << config.bitrate << "\n"
        << "      /end XCP_ON_CAN\n";
    break;
  case XcpTransport::udp:
    out << "      /begin XCP_ON_UDP_IP\n"
        << "        0x0100 " << config.port << "\n";
    // An address takes precedence over a host name; with neither, the block has the port alone.
    if (!config.address.empty()) {
      out << "        ADDRESS " << quoteString(config.address) << "\n";
    } else if (!config.hostName.empty()) {
      out << "        HOST_NAME " << quoteString(config.hostName) << "\n";
    }
    out << "      /end XCP_ON_UDP_IP\n";
    break;
  }
  out << "    /end IF_DATA\n";
}

GeneratedA2l generate(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view configJson,
                      std::string_view defaultModule) {
  GeneratedA2l result;
  GeneratorConfig config;
  readGeneratorConfig(configJson, defaultModule, config, result.warnings);

  Selection selection;
  for (const elf::GlobalVariable& variable : debugInfo.variables)
    selectVariable(debugInfo, variable, config, selection, result.warnings);
  for (const VariablePattern& pattern : config.patterns)
    if (!pattern.used) result.warnings.push_back("'" + pattern.name + "' matches no variable in the ELF file");

  std::ostringstream out;
  writeHead(out, elf, config);
  // A set, so parameters of one data type share a layout: three UBYTE parameters give a single
  // RL_UBYTE.
  std::set<std::string> recordLayouts;
  for (const SelectedVariable& selected : selection.variables) {
    writeConversion(out, debugInfo, selected, result.warnings);
    if (flagSetting(selected, "parameter")) recordLayouts.insert(selected.dataType.keyword);
  }
  for (const std::string& type : recordLayouts) out << a2l::recordLayoutBlock("RL_" + type, type);
  Counts counts;
  std::set<const VariablePattern*> warnedEvents;
  for (const SelectedVariable& selected : selection.variables)
    writeObject(out, debugInfo, config, selected, warnedEvents, result.warnings, counts);
  out << "  /end MODULE\n"
      << "/end PROJECT\n";
  result.text = std::move(out).str();
  result.measurements = counts.measurements;
  result.characteristics = counts.characteristics;
  return result;
}

} // namespace

Result<GeneratedA2l> generateA2l(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view configJson,
                                 std::string_view defaultModule) {
  // Settings are read as late as the writing of an object, so the whole run is inside the try; a
  // failure midway returns the error and no partial text.
  try {
    return generate(elf, debugInfo, configJson, defaultModule);
  } catch (const std::exception& e) {
    Error error;
    error.code = ErrorCode::invalidArgument;
    error.message = "variable list: " + platform::jsonErrorText(e);
    return error;
  }
}

} // namespace q7::elf2a2l
