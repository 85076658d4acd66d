#include "elf/DebugInfo.h"

#include <algorithm>
#include <unordered_set>

#include "elf/DwarfTypeBuilder.h"
#include "elf/StabsVariables.h"
#include "elf/SupplementaryFile.h"

namespace q7::elf {
namespace {

// typeName follows element and qualifier links; a looping table (malformed
// input) ends in "?" after this many.
constexpr int kMaxNameDepth = 64;
// How many units one warning names before it counts the rest.
constexpr std::size_t kMaxUnitsNamed = 20;

std::string typeNameAt(const DebugInfo& info, std::int32_t index, int depth) {
  if (index < 0 || static_cast<std::size_t>(index) >= info.types.size()) return "void";
  if (depth > kMaxNameDepth) return "?";
  const TypeInfo& type = info.types[static_cast<std::size_t>(index)];
  switch (type.kind) {
  case TypeKind::structure: return "struct " + type.name;
  case TypeKind::unionType: return "union " + type.name;
  case TypeKind::enumeration: return "enum " + type.name;
  case TypeKind::array: {
    std::string text = typeNameAt(info, type.refType, depth + 1);
    for (std::uint64_t n : type.dimensions) text += "[" + std::to_string(n) + "]";
    return text;
  }
  case TypeKind::pointer: return "pointer";
  case TypeKind::typedefType: return type.name;
  case TypeKind::qualified: return typeNameAt(info, type.refType, depth + 1);
  default: return type.name.empty() ? "?" : type.name;
  }
}

} // namespace

std::uint64_t DebugInfo::typeSize(std::int32_t index) const {
  for (int looked = 0; looked < 64; ++looked) {
    if (index < 0 || static_cast<std::size_t>(index) >= types.size()) return 0;
    const TypeInfo& type = types[static_cast<std::size_t>(index)];
    if (type.byteSize != 0) return type.byteSize;
    if (type.kind != TypeKind::enumeration && type.kind != TypeKind::typedefType && type.kind != TypeKind::qualified) return 0;
    index = type.refType;
  }
  return 0;
}

std::int32_t DebugInfo::resolveType(std::int32_t index) const {
  for (int links = 0; links < 64; ++links) {
    if (index < 0 || static_cast<std::size_t>(index) >= types.size()) return index;
    const TypeInfo& type = types[static_cast<std::size_t>(index)];
    if (type.kind != TypeKind::typedefType && type.kind != TypeKind::qualified) return index;
    index = type.refType;
  }
  return index;
}

std::vector<std::string> DebugInfo::typedefChain(std::int32_t index) const {
  std::vector<std::string> chain;
  forEachTypedef(index, [&](const std::string& name) { chain.push_back(name); });
  return chain;
}

void DebugInfo::warn(std::string text, std::vector<std::string> variables) {
  warningVariables.resize(warnings.size());
  warnings.push_back(std::move(text));
  warningVariables.push_back(std::move(variables));
}

std::string typeName(const DebugInfo& debugInfo, std::int32_t index) { return typeNameAt(debugInfo, index, 0); }

Result<DebugInfo> readDwarf(const ElfFile& elf) {
  const auto failure = [&](ErrorCode code, std::string message) {
    return Error{code, elf.label.empty() ? std::move(message) : elf.label + ": " + message, 0, -1};
  };
  DwarfReader reader(elf);
  // Variables that only STABS describes would be missing without a word.
  const std::vector<StabsUnit> stabs = stabsUnits(elf);
  const std::string inStabs = "the program's debug information is STABS, not DWARF: build with -gdwarf-2 or newer";
  if (reader.info.empty() || reader.abbrev.empty()) {
    if (!stabs.empty()) return failure(ErrorCode::notFound, inStabs);
    return failure(ErrorCode::notFound, "no DWARF debug information (.debug_info) - build with -g");
  }
  // In an object file the addresses and string offsets of the debug
  // sections are still waiting for the linker; read as they stand, every
  // variable would sit at 0.
  if (elf.fileType == kEtRel)
    return failure(ErrorCode::unsupported,
                   "relocatable object file: its debug information is not relocated yet - link it first");
  try {
    reader.readUnits();
    // Names and types in another file would be missing without a word.
    if (reader.supplementaryForms) return failure(ErrorCode::unsupported, supplementaryFileMessage(elf));
    DwarfTypeBuilder builder(reader);
    builder.buildDebugInfo();
    // The DIE table is the reader's largest part: free it before the unit
    // name of every variable is copied, so the two never meet at the peak.
    std::vector<std::string> unitNames;
    for (const DwarfUnit& unit : reader.units) unitNames.push_back(unit.name);
    reader.dies.clear();
    DebugInfo info = std::move(builder.result);
    for (std::size_t k = 0; k < info.variables.size(); ++k) info.variables[k].unitName = unitNames[builder.unitOfVariable[k]];
    // Units built with STABS beside units of DWARF (a program against a C
    // library of the other kind, one file built with other flags): the DWARF
    // units are read, and the units whose variables DWARF does not describe
    // are named.
    if (!stabs.empty()) {
      std::unordered_set<std::string_view> taken;
      for (const GlobalVariable& variable : info.variables) taken.insert(variable.name);
      std::vector<std::string> leftOut;
      std::vector<std::string> inStabsOnly;
      for (const StabsUnit& unit : stabs) {
        const std::size_t before = inStabsOnly.size();
        for (const std::string& name : unit.variables)
          if (taken.count(name) == 0) inStabsOnly.push_back(name);
        if (inStabsOnly.size() > before) leftOut.push_back(unit.name.empty() ? std::string("(unnamed)") : unit.name);
      }
      // DWARF of a start file or a library alone describes none of the program.
      if (!leftOut.empty() && info.variables.empty()) return failure(ErrorCode::notFound, inStabs);
      if (!leftOut.empty()) {
        std::string warning = std::to_string(leftOut.size()) +
                              " unit(s) described in STABS, not DWARF, left out (build them with -gdwarf-2 or newer):";
        for (std::size_t k = 0; k < leftOut.size() && k < kMaxUnitsNamed; ++k) warning += " " + leftOut[k];
        if (leftOut.size() > kMaxUnitsNamed) warning += " and " + std::to_string(leftOut.size() - kMaxUnitsNamed) + " more";
        info.warn(failure(ErrorCode::notFound, std::move(warning)).message, std::move(inStabsOnly));
      }
    }
    // Without one, flattening gives nothing and every object would seem gone.
    if (std::none_of(info.variables.begin(), info.variables.end(), [](const GlobalVariable& v) { return v.type >= 0; }))
      info.warn(failure(ErrorCode::notFound, std::to_string(builder.variableDies) +
                                                               " variable DIEs, none with an address and a type")
                                  .message);
    return info;
  } catch (const ParseError& error) {
    return failure(ErrorCode::invalidArgument, std::string("DWARF: ") + error.what());
  }
}

} // namespace q7::elf
