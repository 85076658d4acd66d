// What a written object refers to: its conversion (a rule's COMPU_METHOD or an
// enumeration's verbal table), its record layout, and the limits it is
// written with. Names already in the object's MODULE are reused only where
// their content is what the object needs.
#include <algorithm>

#include "a2l/A2lTextWriter.h"
#include "a2l/DataType.h"
#include "elf/A2lLimits.h"
#include "elf/A2lNames.h"
#include "studio/A2lRenderer.h"

namespace q7::studio {

namespace {

using elf2a2l::sanitizeIdentifier;

bool isEnumeration(const elf::TypeInfo* type) { return type && type->kind == elf::TypeKind::enumeration; }

// Order counts as well as content, and lists of different length are unequal.
bool sameEntries(const std::vector<elf::Enumerator>& a, const std::vector<elf::Enumerator>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const elf::Enumerator& x, const elf::Enumerator& y) { return x.value == y.value && x.name == y.name; });
}

// Accepts null, so the result of a lookup can be passed in directly.
bool tableHolds(const a2l::CompuVtab* table, const std::vector<elf::Enumerator>& entries) {
  return table && verbalTableHolds(*table, entries);
}

// A definition of that keyword and name in the render's current MODULE.
bool defined(const RenderState& state, std::string_view keyword, std::string_view name) {
  return state.index && a2l::findDefinition(*state.index, static_cast<std::int32_t>(state.target), keyword, name);
}

// How the table `name` can serve the entries in the current MODULE: reused
// whole, its COMPU_VTAB reused under a new COMPU_METHOD, or both written;
// none when the MODULE has either block with other content.
std::optional<EnumerationTable> tableFor(RenderState& state, const std::string& name,
                                         const std::vector<elf::Enumerator>& entries) {
  const a2l::Module* model = state.current().model;
  const std::string method = "Q7E_" + name;
  const std::string table = "Q7V_" + name;
  // Both the index and the model are asked. A method that only the index knows has content that
  // cannot be compared, so `found` is null and the name counts as taken.
  if (defined(state, "COMPU_METHOD", method) || (model && model->findCompuMethod(method))) {
    const a2l::CompuMethod* found = model ? model->findCompuMethod(method) : nullptr;
    // The method may refer to a table of any name; what counts is that it is a verbal conversion
    // and that its table holds these entries.
    if (found && found->conversionType == a2l::ConversionType::TAB_VERB && tableHolds(model->findCompuVtab(found->compuTabRef), entries))
      return EnumerationTable{entries, false, false};
    return std::nullopt;
  }
  // A conversion table of another kind under this name blocks it too, since the new COMPU_VTAB
  // could not be told apart from it by reference.
  if (defined(state, "COMPU_VTAB", table) || defined(state, "COMPU_VTAB_RANGE", table) ||
      (model && (model->findCompuVtab(table) || model->findCompuTab(table)))) {
    if (model && tableHolds(model->findCompuVtab(table), entries)) return EnumerationTable{entries, true, false};
    return std::nullopt;
  }
  return EnumerationTable{entries, true, true};
}

// A layout that also stores X axis points describes more than plain values, so it is refused even
// when its data type matches.
bool suitableLayout(const a2l::RecordLayout& layout, const std::string& keyword) {
  return layout.fncValues && !layout.axisPtsX && keyword == a2l::dataTypeName(layout.fncValues->dataType);
}

} // namespace

// The first suitable RECORD_LAYOUT of the MODULE, else "Q7_RL_" + keyword
// (with a number when the MODULE has a layout of that name for another type).
std::string layoutFor(RenderState& state, const std::string& keyword) {
  ModuleWrites& module = state.current();
  if (module.model)
    for (const a2l::RecordLayout& candidate : module.model->recordLayouts)
      if (suitableLayout(candidate, keyword)) return candidate.name;
  // For UWORD the names tried are Q7_RL_UWORD, Q7_RL_UWORD_2, Q7_RL_UWORD_3 and so on, until one
  // is free or already stands for this keyword.
  for (int n = 1;; ++n) {
    const std::string name = "Q7_RL_" + keyword + (n == 1 ? std::string() : "_" + std::to_string(n));
    // Names given out earlier in this render are looked up first, so a second object of the same
    // type shares the layout.
    if (const auto known = module.layouts.find(name); known != module.layouts.end()) {
      if (known->second == keyword) return name;
      continue;
    }
    // A layout the MODULE already has under this name was not found suitable above, so its name
    // cannot be used.
    if (defined(state, "RECORD_LAYOUT", name) || (module.model && module.model->findRecordLayout(name))) continue;
    module.layouts.emplace(name, keyword);
    return name;
  }
}

// With raw limits 0 to 255, factor 0.5 and offset -40, the range is -40 to 87.5. A rule's min of
// -50 and max of 80 then end as -40 and 80, because the rule's own limits are clipped to what the
// raw type can reach. An index past the rule list throws.
std::pair<double, double> physicalLimits(const StudioDocument& doc, const ElfVariable& v, int ruleIndex) {
  const ConversionRule* rule = ruleIndex >= 0 ? &doc.rules.conversions.at(static_cast<std::size_t>(ruleIndex)) : nullptr;
  const elf::TypeInfo* type = doc.typeOf(v);
  const elf2a2l::Limits raw = v.a2lType() ? elf2a2l::rawLimits(type, *v.a2lType(), v.bitMask()) : elf2a2l::Limits{};
  // Enumeration limits apply only without a rule, matching enumConversionName, where a rule also
  // goes before the verbal table.
  if (const std::optional<elf2a2l::Limits> enumeration = rule ? std::nullopt : elf2a2l::enumerationLimits(type, raw))
    return {enumeration->lower, enumeration->upper};
  const elf2a2l::Limits range = elf2a2l::linearLimits(raw, rule ? rule->factor : 1.0, rule ? rule->offset : 0.0);
  elf2a2l::Limits limits = range;
  if (rule && rule->min) limits.lower = *rule->min;
  if (rule && rule->max) limits.upper = *rule->max;
  limits = elf2a2l::clipLimits(limits, range);
  return {limits.lower, limits.upper};
}

// Besides returning the name, this marks the rule or enumeration as in use in the current MODULE,
// so calling it has an effect even if the name is dropped.
std::string enumConversionName(RenderState& state, const ElfVariable& v, int ruleIndex) {
  if (ruleIndex >= 0) {
    state.current().rulesInUse.insert(ruleIndex);
    return compuMethodName(state.document.rules.conversions, ruleIndex);
  }
  const elf::TypeInfo* type = state.document.typeOf(v);
  const std::vector<elf::Enumerator>* entries = type ? elf2a2l::verbalEntries(*type) : nullptr;
  if (!entries) return "NO_COMPU_METHOD";
  // An unnamed enumeration takes its name from the variable's type text; other types that have
  // verbal entries share the base "bool".
  const std::string base = isEnumeration(type) ? sanitizeIdentifier(type->name.empty() ? v.typeText() : type->name) : "bool";
  ModuleWrites& module = state.current();
  // Two different enumerations both called State become Q7E_State and Q7E_State_2, while equal
  // ones share the first name.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "_" + std::to_string(n);
    if (const auto known = module.enumerationTypes.find(name); known != module.enumerationTypes.end()) {
      if (!sameEntries(known->second.entries, *entries)) continue;
    } else {
      std::optional<EnumerationTable> table = tableFor(state, name, *entries);
      // The MODULE holds something else under this name, so the next number is tried.
      if (!table) continue;
      module.enumerationTypes.emplace(name, std::move(*table));
    }
    // Marked even when the MODULE's own blocks are reused whole; whether anything must be written
    // is told by the table's two flags.
    module.enumerationsInUse.insert(name);
    return "Q7E_" + name;
  }
}

void appendObject(RenderState& state, std::string& text, std::string_view name, std::string_view quotedLongIdentifier,
                  ObjectKind kind, const ElfVariable& v, std::string_view conversion, double lower, double upper,
                  std::uint32_t addressExtension) {
  const std::string_view keyword = v.a2lType() && v.a2lType()->keyword ? v.a2lType()->keyword : "UBYTE";
  // The object is shared between calls to reuse its storage, so each field must be set or cleared
  // here, or the previous object's value would show up in this one.
  a2l::A2lObjectText& object = state.object;
  object.name.assign(name);
  object.quotedLongIdentifier.assign(quotedLongIdentifier);
  object.conversion.assign(conversion);
  object.lowerLimit = lower;
  object.upperLimit = upper;
  // The studio's verbal tables keep raw values, as no conversion does.
  const bool raw = conversion.starts_with("Q7E_") || elf2a2l::keepsRawValues(state.current().model, conversion);
  object.rawLimitType = raw ? keyword : std::string_view();
  object.address = v.address;
  // A mask of 0 means the variable has none, and the reset keeps an earlier object's mask from
  // staying.
  object.bitMask.reset();
  if (v.bitMask() != 0) object.bitMask = v.bitMask();
  object.addressExtension = addressExtension;
  if (kind == ObjectKind::Parameter) {
    // A parameter states its type through a record layout and a measurement states it directly, so
    // each branch clears the other's field. layoutFor may also register a new layout in the
    // current MODULE.
    object.recordLayout = layoutFor(state, std::string(keyword));
    object.dataType.clear();
    return a2l::appendCharacteristicBlock(text, object, a2l::A2lBlockEdges::Bare);
  }
  object.recordLayout.clear();
  object.dataType.assign(keyword);
  a2l::appendMeasurementBlock(text, object, a2l::A2lBlockEdges::Bare);
}

std::string writeObject(RenderState& state, std::string_view name, std::string_view quotedLongIdentifier,
                        ObjectKind kind, const ElfVariable& v, std::string_view conversion, double lower,
                        double upper, std::uint32_t addressExtension) {
  std::string text;
  appendObject(state, text, name, quotedLongIdentifier, kind, v, conversion, lower, upper, addressExtension);
  return text;
}

std::string enumerationBlocks(const std::string& name, const EnumerationTable& table) {
  std::string block;
  // The names built here must stay the same as those tableFor checks and enumConversionName
  // returns. With both flags false the result is empty.
  if (table.writeMethod) {
    a2l::A2lCompuMethodText method;
    method.name = "Q7E_" + name;
    method.type = a2l::A2lCompuMethodText::Type::TabVerb;
    method.format = "%8.0";
    // When only the method is written, this refers to the table already in the MODULE.
    method.compuTabRef = "Q7V_" + name;
    block += a2l::compuMethodBlock(method);
  }
  if (table.writeTable) {
    std::vector<std::pair<std::int64_t, std::string>> entries;
    entries.reserve(table.entries.size());
    for (const elf::Enumerator& entry : table.entries) entries.emplace_back(entry.value, entry.name);
    block += a2l::compuVtabBlock("Q7V_" + name, entries);
  }
  return block;
}

} // namespace q7::studio
