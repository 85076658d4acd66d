#include "studio/A2lRenderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "a2l/A2lReader.h"
#include "a2l/DataType.h"
#include "elf/A2lNames.h"

namespace q7::studio {

namespace {

using elf2a2l::formatHex;
using elf2a2l::formatNumber;
using elf2a2l::quoteText;
using elf2a2l::sanitizeIdentifier;

constexpr std::uint64_t kMaxAddress = std::numeric_limits<std::uint32_t>::max();

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string skeleton(const StudioDocument& doc) {
  const std::string name = sanitizeIdentifier(utf8(doc.elfPath.stem()));
  const std::string file = utf8(doc.elfPath.filename());
  const bool little = !doc.elf || doc.elf->littleEndian;
  return "ASAP2_VERSION 1 71\n"
         "/begin PROJECT " + name + " \"\"\n"
         "  /begin MODULE " + name + " " + quoteText("from " + file) + "\n"
         "    /begin MOD_COMMON \"\"\n"
         "      BYTE_ORDER " + std::string(little ? "MSB_LAST" : "MSB_FIRST") + "\n"
         "      ALIGNMENT_BYTE 1\n"
         "    /end MOD_COMMON\n"
         "  /end MODULE\n"
         "/end PROJECT\n";
}

bool isEnumeration(const elf::TypeInfo* type) { return type && type->kind == elf::TypeKind::enumeration; }

bool signednessOnly(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && a.substr(1) == b.substr(1);
}

bool sameEntries(const std::vector<elf::Enumerator>& a, const std::vector<elf::Enumerator>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const elf::Enumerator& x, const elf::Enumerator& y) { return x.value == y.value && x.name == y.name; });
}

const std::vector<elf::Enumerator>& boolEntries() {
  static const std::vector<elf::Enumerator> entries = {{0, "false"}, {1, "true"}};
  return entries;
}

class Definitions {
public:
  explicit Definitions(const a2l::A2lObjectIndex& index) : index_(index) {}
  const a2l::A2lDefinition* find(std::string_view keyword, std::string_view name) const {
    for (const a2l::A2lDefinition& d : index_.definitions)
      if (d.keyword == keyword && d.name == name) return &d;
    return nullptr;
  }

private:
  const a2l::A2lObjectIndex& index_;
};

std::string ruleFormat(const ConversionRule& rule) {
  if (!rule.format.empty()) return rule.format;
  return rule.factor == 1.0 && rule.offset == 0.0 ? "%8.0" : "%10.3";
}

// Builds the result front to back from patches sorted highest first, which
// gives what applying them from the end would, without moving the tail of a
// large text once per patch.
std::string applyPatches(const std::string& text, const std::vector<TextPatch>& sorted) {
  std::size_t extra = 0;
  for (const TextPatch& patch : sorted) extra += patch.text.size();
  std::string out;
  out.reserve(text.size() + extra);
  std::uint64_t cursor = 0;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const std::uint64_t position = std::min<std::uint64_t>(it->position, text.size());
    const std::uint64_t length = std::min<std::uint64_t>(it->length, text.size() - position);
    if (position > cursor) out.append(text, cursor, position - cursor);
    out += it->text;
    cursor = std::max(cursor, position + length);
  }
  if (cursor < text.size()) out.append(text, cursor, std::string::npos);
  return out;
}

} // namespace

std::string compuMethodName(const std::vector<ConversionRule>& rules, int ruleIndex) {
  const std::string& name = rules.at(static_cast<std::size_t>(ruleIndex)).name;
  return "Q7R_" + sanitizeIdentifier(name.empty() ? "rule" + std::to_string(ruleIndex + 1) : name);
}

std::pair<double, double> physicalLimits(const StudioDocument& doc, const ElfVariable& v, int ruleIndex) {
  const ConversionRule* rule = ruleIndex >= 0 ? &doc.rules.conversions.at(static_cast<std::size_t>(ruleIndex)) : nullptr;
  const double factor = rule ? rule->factor : 1.0;
  const double offset = rule ? rule->offset : 0.0;
  double low = 0;
  double high = 0;
  const elf::TypeInfo* type = doc.typeOf(v);
  if (v.bitMask != 0) {
    high = static_cast<double>(v.bitMask >> std::countr_zero(v.bitMask));
  } else if (!rule && isEnumeration(type) && !type->enumerators.empty()) {
    const auto [lo, hi] = std::minmax_element(type->enumerators.begin(), type->enumerators.end(),
                                              [](const elf::Enumerator& a, const elf::Enumerator& b) { return a.value < b.value; });
    return {static_cast<double>(lo->value), static_cast<double>(hi->value)};
  } else if (v.a2lType) {
    low = v.a2lType->lower;
    high = v.a2lType->upper;
  }
  double lower = low * factor + offset;
  double upper = high * factor + offset;
  if (lower > upper) std::swap(lower, upper);
  if (rule && rule->min) lower = *rule->min;
  if (rule && rule->max) upper = *rule->max;
  return {lower, upper};
}

std::string enumConversionName(RenderState& state, const ElfVariable& v, int ruleIndex) {
  if (ruleIndex >= 0) {
    state.rulesInUse.insert(ruleIndex);
    return compuMethodName(state.document.rules.conversions, ruleIndex);
  }
  const elf::TypeInfo* type = state.document.typeOf(v);
  const std::vector<elf::Enumerator>* entries = nullptr;
  std::string base;
  if (isEnumeration(type)) {
    if (type->enumerators.empty()) return "NO_COMPU_METHOD";
    base = sanitizeIdentifier(type->name.empty() ? v.typeText : type->name);
    entries = &type->enumerators;
  } else if (type && type->kind == elf::TypeKind::base && type->encoding == 2) {
    base = "bool";
    entries = &boolEntries();
  } else {
    return "NO_COMPU_METHOD";
  }
  if (base == "bool" && isEnumeration(type) && sameEntries(*entries, boolEntries())) entries = &boolEntries();
  // Two enumerations of one name with different entries get two tables.
  std::string name = base;
  for (int n = 2;; ++n) {
    const auto known = state.enumerationTypes.find(name);
    if (known == state.enumerationTypes.end()) {
      state.enumerationTypes.emplace(name, *entries);
      break;
    }
    if (sameEntries(known->second, *entries)) break;
    name = base + "_" + std::to_string(n);
  }
  state.enumerationsInUse.insert(name);
  return "Q7E_" + name;
}

std::string writeObject(RenderState& state, const std::string& name, const std::string& quotedLongIdentifier,
                        ObjectKind kind, const ElfVariable& v, const std::string& conversion, double lower,
                        double upper) {
  const std::string keyword = v.a2lType && v.a2lType->keyword ? v.a2lType->keyword : "UBYTE";
  const std::string bitMask = v.bitMask != 0 ? "      BIT_MASK " + formatHex(v.bitMask, 2) + "\n" : std::string();
  if (kind == ObjectKind::Parameter) {
    std::string layout;
    if (state.module)
      for (const a2l::RecordLayout& candidate : state.module->recordLayouts)
        if (candidate.fncValues && !candidate.axisPtsX && keyword == a2l::dataTypeName(candidate.fncValues->dataType)) {
          layout = candidate.name;
          break;
        }
    if (layout.empty()) {
      layout = "Q7_RL_" + keyword;
      state.layoutTypes.insert(keyword);
    }
    return "/begin CHARACTERISTIC " + name + " " + quotedLongIdentifier + "\n" + "      VALUE " +
           formatHex(v.address, 8) + " " + layout + " 0 " + conversion + " " + formatNumber(lower) + " " +
           formatNumber(upper) + "\n" + bitMask + "    /end CHARACTERISTIC";
  }
  return "/begin MEASUREMENT " + name + " " + quotedLongIdentifier + "\n" + "      " + keyword + " " + conversion +
         " 0 0 " + formatNumber(lower) + " " + formatNumber(upper) + "\n" + "      ECU_ADDRESS " +
         formatHex(v.address, 8) + "\n" + bitMask + "    /end MEASUREMENT";
}

Result<WriteReport> renderA2l(const StudioDocument& doc) {
  if (!doc.debugInfo) return Error{ErrorCode::invalidArgument, "no ELF file loaded"};
  RenderState state(doc);
  WriteReport report;

  std::string newText;
  a2l::A2lObjectIndex newIndex;
  const bool newFile = doc.a2lPath.empty();
  if (newFile) {
    newText = skeleton(doc);
    auto indexed = a2l::indexA2l(newText);
    if (!indexed) return indexed.error();
    newIndex = std::move(indexed.value());
  } else {
    state.module = doc.firstModule();
  }
  // A loaded text and its index are only read: patches describe the changes.
  const std::string& text = newFile ? newText : doc.a2lText;
  const a2l::A2lObjectIndex& index = newFile ? newIndex : doc.a2lIndex;
  if (index.moduleEnd == a2l::TextSpan::npos) return Error{ErrorCode::invalidArgument, "the A2L has no MODULE"};
  const Definitions definitions(index);
  for (const a2l::A2lObjectEntry& entry : index.objects) state.objectNames.insert(entry.name);

  const auto tooHigh = [&](const ElfVariable& v, const std::string& what) {
    if (v.address <= kMaxAddress) return false;
    state.warnings.push_back(v.name + ": address " + formatHex(v.address, 8) + " does not fit 32 bits, " + what);
    return true;
  };

  for (const VariableRow& row : doc.rows) {
    if (row.variableIndex < 0) continue;
    const ElfVariable& v = doc.variables.at(static_cast<std::size_t>(row.variableIndex));
    if (row.objectIndex < 0) {
      if (!row.add || !v.a2lType) continue;
      const std::string name = sanitizeIdentifier(v.name);
      if (state.objectNames.count(name) != 0) {
        state.warnings.push_back(name + ": an object of this name is in the A2L already, not added");
        continue;
      }
      if (tooHigh(v, "not added")) continue;
      const int r = row.ruleApplies ? row.ruleIndex : -1;
      const ConversionRule* rule = r >= 0 ? &doc.rules.conversions.at(static_cast<std::size_t>(r)) : nullptr;
      const std::string longIdentifier = rule && !rule->description.empty() ? rule->description : v.typeText;
      const auto [lower, upper] = physicalLimits(doc, v, r);
      const std::string conversion = enumConversionName(state, v, r);
      state.insertion += "    " + writeObject(state, name, quoteText(longIdentifier), row.kindChosen, v, conversion,
                                              lower, upper) + "\n";
      state.objectNames.insert(name);
      ++report.added;
      continue;
    }
    if (!row.editable || !v.a2lType) continue;
    const a2l::A2lObjectEntry& e = index.objects.at(static_cast<std::size_t>(row.objectIndex));
    if (row.kindNow == row.kindChosen) {
      if (e.addressSpan.present() && v.address != e.address && !tooHigh(v, "address not changed")) {
        state.patches.push_back({e.addressSpan.position, e.addressSpan.length, formatHex(v.address, 8)});
        ++report.addresses;
      }
      const std::string keyword = v.a2lType->keyword;
      if (doc.updateTypes && e.kind == a2l::A2lObjectKind::Measurement && e.dataTypeSpan.present() &&
          e.dataType != keyword && !(isEnumeration(doc.typeOf(v)) && signednessOnly(e.dataType, keyword))) {
        state.patches.push_back({e.dataTypeSpan.position, e.dataTypeSpan.length, keyword});
        ++report.types;
      }
      if (row.ruleApplies && e.conversionSpan.present()) {
        const std::string conversion = enumConversionName(state, v, row.ruleIndex);
        if (conversion != e.conversion) {
          state.patches.push_back({e.conversionSpan.position, e.conversionSpan.length, conversion});
          const auto [lower, upper] = physicalLimits(doc, v, row.ruleIndex);
          if (e.lowerLimitSpan.present() && e.upperLimitSpan.present()) {
            state.patches.push_back({e.lowerLimitSpan.position, e.lowerLimitSpan.length, formatNumber(lower)});
            state.patches.push_back({e.upperLimitSpan.position, e.upperLimitSpan.length, formatNumber(upper)});
          }
          ++report.conversions;
        }
      }
      continue;
    }
    if (tooHigh(v, "kind not changed")) continue;
    std::string conversion;
    double lower = 0;
    double upper = 0;
    if (row.ruleApplies && row.ruleIndex >= 0) {
      conversion = enumConversionName(state, v, row.ruleIndex);
      std::tie(lower, upper) = physicalLimits(doc, v, row.ruleIndex);
    } else {
      conversion = e.conversion.empty() ? "NO_COMPU_METHOD" : e.conversion;
      std::tie(lower, upper) = physicalLimits(doc, v, -1);
      if (state.module) {
        if (const a2l::Measurement* m = state.module->findMeasurement(e.name)) {
          lower = m->lowerLimit;
          upper = m->upperLimit;
        } else if (const a2l::Characteristic* c = state.module->findCharacteristic(e.name)) {
          lower = c->lowerLimit;
          upper = c->upperLimit;
        }
      }
    }
    state.patches.push_back({e.blockBegin, e.blockEnd - e.blockBegin,
                             writeObject(state, e.name, "\"" + e.longIdentifier + "\"", row.kindChosen, v, conversion,
                                         lower, upper)});
    ++report.kindChanges;
  }

  std::map<std::string, int> writtenMethods; // COMPU_METHOD name -> rule that wrote it
  for (const int i : state.rulesInUse) {
    const ConversionRule& rule = doc.rules.conversions.at(static_cast<std::size_t>(i));
    const std::string name = compuMethodName(doc.rules.conversions, i);
    if (const auto [first, fresh] = writtenMethods.emplace(name, i); !fresh) {
      state.warnings.push_back("rules " + std::to_string(first->second + 1) + " and " + std::to_string(i + 1) +
                               " both give COMPU_METHOD " + name + "; only rule " + std::to_string(first->second + 1) +
                               " is written");
      continue;
    }
    const std::string block = "/begin COMPU_METHOD " + name + " " + quoteText("q7-a2l-studio rule " + rule.name) +
                              " LINEAR " + quoteText(ruleFormat(rule)) + " " + quoteText(rule.unit) + "\n" +
                              "      COEFFS_LINEAR " + formatNumber(rule.factor) + " " + formatNumber(rule.offset) +
                              "\n" + "    /end COMPU_METHOD";
    if (const a2l::A2lDefinition* existing = definitions.find("COMPU_METHOD", name))
      state.patches.push_back({existing->blockBegin, existing->blockEnd - existing->blockBegin, block});
    else
      state.insertion += "    " + block + "\n";
  }

  for (const std::string& name : state.enumerationsInUse) {
    if (definitions.find("COMPU_METHOD", "Q7E_" + name)) continue;
    const std::vector<elf::Enumerator>& entries = state.enumerationTypes.at(name);
    std::string block = "    /begin COMPU_METHOD Q7E_" + name + " \"\" TAB_VERB \"%8.0\" \"\"\n" +
                        "      COMPU_TAB_REF Q7V_" + name + "\n" + "    /end COMPU_METHOD\n" +
                        "    /begin COMPU_VTAB Q7V_" + name + " \"\" TAB_VERB " + std::to_string(entries.size()) + "\n";
    for (const elf::Enumerator& entry : entries)
      block += "      " + std::to_string(entry.value) + " " + quoteText(entry.name) + "\n";
    block += "    /end COMPU_VTAB\n";
    state.insertion += block;
  }

  for (const std::string& keyword : state.layoutTypes) {
    if (definitions.find("RECORD_LAYOUT", "Q7_RL_" + keyword)) continue;
    state.insertion += "    /begin RECORD_LAYOUT Q7_RL_" + keyword + "\n" + "      FNC_VALUES 1 " + keyword +
                       " COLUMN_DIR DIRECT\n" + "    /end RECORD_LAYOUT\n";
  }

  if (!state.insertion.empty()) {
    std::uint64_t p = index.moduleEnd;
    while (p > 0 && p <= text.size() && (text[p - 1] == ' ' || text[p - 1] == '\t')) --p;
    state.patches.push_back({p, 0, std::move(state.insertion)});
  }

  std::stable_sort(state.patches.begin(), state.patches.end(),
                   [](const TextPatch& a, const TextPatch& b) { return a.position > b.position; });
  for (std::size_t i = 1; i < state.patches.size(); ++i) {
    const TextPatch& a = state.patches[i - 1];
    const TextPatch& b = state.patches[i];
    if (b.length != 0 && b.position + b.length > a.position)
      return Error{ErrorCode::invalidArgument, "overlapping changes in the A2L (internal error)"};
  }
  std::string result = state.patches.empty() ? text : applyPatches(text, state.patches);

  auto check = a2l::parse(result);
  if (!check) return withContext("the resulting A2L cannot be read (internal error)", check.error());
  report.text = std::move(result);
  report.warnings = std::move(state.warnings);
  return report;
}

} // namespace q7::studio
