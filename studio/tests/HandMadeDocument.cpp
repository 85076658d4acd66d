/*
 * Fills a StudioDocument in memory, so that a test can plan without a compiler or files. Types
 * come first, since variable() takes the index that base() or enumeration() returned; variables,
 * rules and the A2L text can follow in any order. plan() comes after them, and the row lookups
 * after plan(), because they search doc.rows, which no other helper here fills.
 */
#include "studio/tests/HandMadeDocument.h"

#include <algorithm>
#include <stdexcept>

#include "a2l/A2lObjectIndex.h"
#include "elf/A2lNames.h"

namespace q7::studio::test {

std::string moduleText(const std::string& body) {
  return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n" + body + "  /end MODULE\n/end PROJECT\n";
}

// The type helpers append through doc.debugInfo, so it has to exist before the first call.
HandMadeDocument::HandMadeDocument() {
  doc.elf = std::make_unique<elf::ElfFile>();
  doc.debugInfo = std::make_unique<elf::DebugInfo>();
  doc.elfPath = "fw/app.elf";
}

std::int32_t HandMadeDocument::base(const std::string& name, std::uint64_t size, std::uint8_t encoding) {
  elf::TypeInfo type;
  type.kind = elf::TypeKind::base;
  type.name = name;
  type.byteSize = size;
  type.encoding = encoding;
  doc.debugInfo->types.push_back(type);
  // The index is the type's position in the table: the first type added is 0, the next 1,
  // whichever helper adds it.
  return static_cast<std::int32_t>(doc.debugInfo->types.size() - 1);
}

std::int32_t HandMadeDocument::enumeration(const std::string& name, std::vector<elf::Enumerator> enumerators,
                                           std::uint64_t size) {
  elf::TypeInfo type;
  type.kind = elf::TypeKind::enumeration;
  type.name = name;
  type.byteSize = size;
  type.enumerators = std::move(enumerators);
  doc.debugInfo->types.push_back(type);
  return static_cast<std::int32_t>(doc.debugInfo->types.size() - 1);
}

// The reference is to a place in doc.variables, so once plan() has sorted, it may show another
// variable.
ElfVariable& HandMadeDocument::variable(const std::string& name, std::uint64_t address, std::int32_t type,
                                        std::vector<std::string> typedefs) {
  LeafShape shape;
  shape.typeIndex = type;
  shape.typedefs = doc.texts.chain(typedefs);
  // A negative index means no type: size and A2L type keep their defaults. An index past the table
  // throws.
  if (type >= 0) {
    const elf::TypeInfo& info = doc.debugInfo->types.at(static_cast<std::size_t>(type));
    shape.size = info.byteSize;
    shape.a2lType = elf2a2l::a2lDataTypeOf(info, shape.size);
    shape.typeText = !shape.typedefs.empty() ? std::string_view(shape.typedefs.front()) : std::string_view(info.name);
  } else {
    shape.typeText = !shape.typedefs.empty() ? std::string_view(shape.typedefs.front()) : "void";
  }
  const ElfVariable v{doc.texts.keep(name), address, doc.texts.shape(shape)};
  doc.variables.push_back(v);
  return doc.variables.back();
}

ConversionRule& HandMadeDocument::typedefRule(const std::string& name, const std::string& typedefPattern,
                                              double factor, const std::string& unit) {
  ConversionRule& rule = doc.rules.conversions.emplace_back();
  rule.name = name;
  rule.typedefPattern = typedefPattern;
  rule.factor = factor;
  rule.unit = unit;
  return rule;
}

// As the document loads a file, without the file.
void HandMadeDocument::a2l(const std::string& text) {
  // Read before the document is touched, so a text that fails leaves the earlier A2L in place.
  auto read = a2l::indexAndParseA2l(text);
  if (!read) throw std::runtime_error("the test's A2L does not read");
  doc.a2lPath = "ecu.a2l";
  doc.a2lText = text;
  doc.a2lIndex = std::move(read.value().index);
  doc.a2l = std::move(read.value().model);
}

StudioDocument& HandMadeDocument::plan() {
  // Numbers in brackets sort as numbers, arr[2] before arr[10]; variables of one name stay in the
  // order they were added.
  std::stable_sort(doc.variables.begin(), doc.variables.end(),
                   [](const ElfVariable& a, const ElfVariable& b) { return nameLess(a.name, b.name); });
  doc.plan();
  return doc;
}

std::size_t HandMadeDocument::rowIndex(const std::string& name) {
  for (std::size_t i = 0; i < doc.rows.size(); ++i)
    if (doc.rows[i].name == name) return i;
  throw std::runtime_error("no row " + name);
}

VariableRow& HandMadeDocument::row(const std::string& name) { return doc.rows.at(rowIndex(name)); }

} // namespace q7::studio::test
