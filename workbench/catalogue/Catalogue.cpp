/*
 * Flattens A2L modules and DBC signals into CatalogEntry rows and maps qualified names to row
 * positions. An A2L module gives a complete list sorted by name, while a DBC signal is converted
 * one per call, so ordering those rows is left to the caller. Characteristics of a type other than
 * VALUE get no row and are summarised separately as counts per type. The index stores positions,
 * not rows, so it has to be built after the lists have their final order.
 */
#include "workbench/catalogue/Catalogue.h"

#include <algorithm>
#include <iterator>

#include "a2l/DataType.h"
#include "a2l/Model.h"
#include "a2l/SignalSpec.h"
#include "dbc/Database.h"
#include "session/QualifiedName.h"

namespace q7::gui {
namespace {

// The texts of a TAB_VERB method's table; none for any other method.
std::vector<std::string> verbalTexts(const a2l::Module& module, const std::string& conversion) {
  std::vector<std::string> texts;
  const a2l::CompuMethod* method = module.findCompuMethod(conversion);
  if (method == nullptr || method->conversionType != a2l::ConversionType::TAB_VERB) return texts;
  const a2l::CompuVtab* table = module.findCompuVtab(method->compuTabRef);
  if (table == nullptr) return texts;
  texts.reserve(table->entries.size());
  for (const a2l::VerbalRange& range : table->entries) texts.push_back(range.text);
  return texts;
}

// The object's own unit wins over the one of its conversion method; with neither, the result is
// empty.
std::string unitOf(const a2l::Module& module, const std::string& physUnit, const std::string& conversion) {
  if (!physUnit.empty()) return physUnit;
  const a2l::CompuMethod* method = module.findCompuMethod(conversion);
  return method != nullptr ? method->unit : std::string();
}

} // namespace

// Compares names byte by byte, so "Zeta" sorts before "alpha". The sort is not stable: rows with
// equal names may end up in either order.
void sortCatalogEntries(std::vector<CatalogEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const CatalogEntry& a, const CatalogEntry& b) { return a.name < b.name; });
}

namespace {

// The columns a measurement and a VALUE characteristic fill alike.
template <typename Object>
CatalogEntry a2lRow(const std::string& sourceName, const a2l::Module& module, const Object& object) {
  // Type text, event and the parameter and writable flags differ between the two kinds of object,
  // so the caller sets them afterwards.
  CatalogEntry row;
  row.qualifiedName = session::qualifiedName(sourceName, object.name);
  row.name = object.name;
  row.displayName = object.displayIdentifier;
  row.description = object.longIdentifier;
  row.unit = unitOf(module, object.physUnit, object.conversion);
  row.verbalTexts = verbalTexts(module, object.conversion);
  row.lowerLimit = object.lowerLimit;
  row.upperLimit = object.upperLimit;
  return row;
}

} // namespace

std::vector<CatalogEntry> catalogA2lModule(const std::string& sourceName, const a2l::Module& module) {
  std::vector<CatalogEntry> rows;
  // An upper bound, since characteristics other than VALUE are skipped below.
  rows.reserve(module.measurements.size() + module.characteristics.size());
  for (const a2l::Measurement& m : module.measurements) {
    CatalogEntry row = a2lRow(sourceName, module, m);
    row.typeText = a2l::dataTypeName(m.dataType);
    row.isWritable = m.readWrite;
    // A row has room for one event, so later ones in the list are not shown.
    if (!m.events.empty()) row.event = m.events.front();
    rows.push_back(std::move(row));
  }
  for (const a2l::Characteristic& c : module.characteristics) {
    if (c.type != a2l::CharacteristicType::VALUE) continue;
    CatalogEntry row = a2lRow(sourceName, module, c);
    row.typeText = "VALUE";
    row.isParameter = true;
    row.isWritable = !c.readOnly;
    rows.push_back(std::move(row));
  }
  sortCatalogEntries(rows);
  return rows;
}

// Must skip exactly the type that catalogA2lModule keeps, or the count no longer matches the
// missing rows. Two CURVEs and a MAP give count 3 and kinds "2 CURVE, 1 MAP".
LeftOutParameters parametersLeftOut(const a2l::Module& module) {
  // Indexed by the enum's numeric value, so the order here must follow the declaration of
  // CharacteristicType; a value past the end is reported as "other".
  static constexpr const char* kTypeNames[] = {"VALUE",  "CURVE",  "MAP",     "CUBOID",
                                               "CUBE_4", "CUBE_5", "VAL_BLK", "ASCII"};
  // A vector rather than a map keeps the types in the order they first occur in the module.
  std::vector<std::pair<a2l::CharacteristicType, std::size_t>> kinds;
  LeftOutParameters left;
  for (const a2l::Characteristic& c : module.characteristics) {
    if (c.type == a2l::CharacteristicType::VALUE) continue;
    ++left.count;
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == c.type; });
    if (kind == kinds.end()) kinds.emplace_back(c.type, 1);
    else ++kind->second;
  }
  for (const auto& [type, count] : kinds) {
    const auto index = static_cast<std::size_t>(type);
    if (!left.kinds.empty()) left.kinds += ", ";
    left.kinds += std::to_string(count) + " " + (index < std::size(kTypeNames) ? kTypeNames[index] : "other");
  }
  return left;
}

CatalogEntry catalogDbcSignal(const std::string& sourceName, const session::SignalSpec& spec,
                              const dbc::Database& database) {
  CatalogEntry row;
  row.qualifiedName = session::qualifiedName(sourceName, spec.name);
  row.name = spec.name;
  row.displayName = spec.displayIdentifier;
  row.description = spec.longIdentifier;
  row.unit = spec.conversion.spec.unit;
  row.typeText = "DBC";
  for (const a2l::VerbalRange& range : spec.conversion.spec.verbal) row.verbalTexts.push_back(range.text);
  row.lowerLimit = spec.lowerLimit;
  row.upperLimit = spec.upperLimit;
  // The message is the part before the first dot: "Engine.Speed" gives "Engine". Without a dot,
  // find returns npos and the whole name is taken.
  row.message = spec.name.substr(0, spec.name.find('.'));
  // When the database has no such message, cycleMs keeps its initial value.
  if (const dbc::Message* message = database.findMessageByName(row.message)) row.cycleMs = message->cycleTimeMs;
  return row;
}

// Maps a qualified name to the pair (source, entry within it). try_emplace keeps the first
// occurrence of a duplicate name, so earlier sources take precedence. Reordering the sources or
// their entries makes the positions stale.
CatalogueIndex buildCatalogueIndex(const std::vector<CatalogSource>& sources) {
  CatalogueIndex index;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::vector<CatalogEntry>& entries = sources[i].entries;
    for (std::size_t j = 0; j < entries.size(); ++j) index.try_emplace(entries[j].qualifiedName, i, j);
  }
  return index;
}

} // namespace q7::gui
