#include "elf/DwarfTypeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "elf/BitFieldPlacement.h"
#include "elf/ImageAddresses.h"
#include "elf/StaticSymbolNames.h"

namespace q7::elf {

using namespace dwarf;

namespace {

const AttrValue* find(const std::vector<DieAttribute>& attributes, std::uint64_t code) {
  for (const DieAttribute& a : attributes)
    if (a.attribute == code) return &a.value;
  return nullptr;
}

std::uint64_t constantOr0(const AttrValue* value) { return value && value->isConstant() ? value->value : 0; }

TypeKind kindOf(std::uint64_t tag) {
  switch (tag) {
  case DW_TAG_unspecified_type: return TypeKind::unspecified;
  case DW_TAG_base_type: return TypeKind::base;
  case DW_TAG_class_type: case DW_TAG_structure_type: return TypeKind::structure;
  case DW_TAG_union_type: return TypeKind::unionType;
  case DW_TAG_array_type: return TypeKind::array;
  case DW_TAG_enumeration_type: return TypeKind::enumeration;
  case DW_TAG_pointer_type: case DW_TAG_reference_type: case DW_TAG_rvalue_reference_type: return TypeKind::pointer;
  case DW_TAG_typedef: return TypeKind::typedefType;
  case DW_TAG_const_type: case DW_TAG_volatile_type: case DW_TAG_restrict_type: case DW_TAG_atomic_type:
    return TypeKind::qualified;
  case DW_TAG_subroutine_type: return TypeKind::subroutine;
  default: return TypeKind::other;
  }
}

// How many variables one warning names before it counts the rest.
constexpr std::size_t kMaxNamed = 20;

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

} // namespace

std::optional<std::uint64_t> DwarfTypeBuilder::variableAddress(std::uint32_t die, const AttrValue& location) const {
  const DwarfUnit& unit = reader_.unitOf(die);
  DwarfCursor expression(location.block, reader_.elf.littleEndian);
  const std::uint8_t op = expression.readU8();
  std::uint64_t address = 0;
  if (op == DW_OP_addr) {
    address = expression.readUnsigned(unit.addressSize);
  } else if (op == DW_OP_addrx || op == DW_OP_GNU_addr_index) {
    const std::uint64_t index = expression.readUleb128();
    const std::uint64_t base = unit.addrBase != 0 ? unit.addrBase : 8;
    const std::uint64_t size = unit.addressSize;
    const ByteView addr = reader_.addr;
    if (size == 0 || index > addr.size / size || base > addr.size) return std::nullopt;
    const std::uint64_t at = base + index * size;
    if (at > addr.size || addr.size - at < size) return std::nullopt;
    address = readInt(reader_.elf, addr.data + at, size);
  } else {
    return std::nullopt;
  }
  if (expression.position != expression.size) return std::nullopt;
  return address;
}

void DwarfTypeBuilder::warnDropped(std::vector<DroppedVariable>& variables, const std::vector<std::uint32_t>& kept) {
  if (variables.empty()) return;
  // A copy at 0 of a variable that is also kept elsewhere (an inline or
  // template variable of several units) is no loss; a static of a file is
  // no copy of another file's static of its name.
  std::unordered_multimap<std::string, std::size_t> dropped;
  for (std::size_t k = 0; k < variables.size(); ++k) dropped.emplace(variables[k].name, k);
  std::vector<bool> copies(variables.size(), false);
  std::size_t left = variables.size();
  std::vector<DieAttribute> attrs;
  for (const std::uint32_t die : kept) {
    reader_.attributes(die, attrs);
    const auto [begin, end] = dropped.equal_range(variableName(die, attrs));
    if (begin == end) continue;
    const DwarfUnit* unit = &reader_.unitOf(die);
    const bool external = declaredAs(attrs).external;
    for (auto it = begin; it != end; ++it) {
      const DroppedVariable& variable = variables[it->second];
      if (copies[it->second] || !((external && variable.external) || variable.unit == unit)) continue;
      copies[it->second] = true;
      if (--left == 0) return;
    }
  }
  std::vector<DroppedVariable> lost;
  for (std::size_t k = 0; k < variables.size(); ++k)
    if (!copies[k]) lost.push_back(std::move(variables[k]));
  const bool allAtZero =
      std::all_of(lost.begin(), lost.end(), [](const DroppedVariable& variable) { return variable.address == 0; });
  std::string warning = "DWARF: " + std::to_string(lost.size()) +
                        (allAtZero ? " variable(s) at address 0" : " variable(s) at address 0 or outside every section") +
                        ", left out as removed by the linker:";
  for (std::size_t k = 0; k < lost.size() && k < kMaxNamed; ++k) {
    warning += " " + lost[k].name;
    if (lost[k].address != 0) {
      char address[24];
      std::snprintf(address, sizeof address, " (0x%08llX)", static_cast<unsigned long long>(lost[k].address));
      warning += address;
    }
  }
  if (lost.size() > kMaxNamed) warning += " and " + std::to_string(lost.size() - kMaxNamed) + " more";
  std::vector<std::string> names;
  for (DroppedVariable& variable : lost) names.push_back(std::move(variable.name));
  result.removedWarning = result.warnings.size();
  result.warn(std::move(warning), std::move(names));
}

// A linker that drops an unused variable leaves 0 as its address, where a
// microcontroller's flash holds its vector table: the variable lies there
// only when a data symbol of its name (or linkage name) does, a static's
// "name.N" (gcc) or "function.name" (clang) included. A file without a symbol
// table tells by its section at 0: one of data the program writes, not code
// or constants.
bool DwarfTypeBuilder::heldAtZero(std::uint32_t die, const std::vector<DieAttribute>& attrs) {
  const ElfFile& elf = reader_.elf;
  if (!zeroSymbolsRead_) {
    zeroSymbolsRead_ = true;
    symbolTable_ = std::any_of(elf.sections.begin(), elf.sections.end(),
                               [](const ElfSection& section) { return section.type == kShtSymtab; });
    if (symbolTable_)
      for (ElfSymbol& symbol : readSymbols(elf))
        if (symbol.value == 0 && symbol.type <= kSttObject && !symbol.name.empty()) zeroSymbols_.insert(std::move(symbol.name));
  }
  if (!symbolTable_) {
    return std::any_of(elf.sections.begin(), elf.sections.end(), [](const ElfSection& section) {
      return section.address == 0 && section.size != 0 && (section.flags & kShfAlloc) != 0 &&
             (section.flags & kShfWrite) != 0 && (section.flags & kShfExecInstr) == 0;
    });
  }
  std::vector<std::string> names{reader_.dieName(die, attrs)};
  const auto linkage = [&](const std::vector<DieAttribute>& list) {
    for (const std::uint64_t code : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
      if (const AttrValue* name = find(list, code)) names.push_back(reader_.attributeString(*name, reader_.unitOf(die)));
  };
  linkage(attrs);
  if (const AttrValue* declaration = find(attrs, DW_AT_specification))
    if (const auto target = reader_.resolveReference(*declaration)) {
      std::vector<DieAttribute> declared;
      reader_.attributes(*target, declared);
      linkage(declared);
    }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (zeroSymbols_.count(name) != 0) return true;
    for (const std::string& symbol : zeroSymbols_)
      if (symbol.starts_with(name + ".") || symbol.ends_with("." + name)) return true;
  }
  return false;
}

// An offset into each thread's block of thread-local storage, which the
// second and last operation turns into an address at run time. Never fails:
// an expression cut short is no thread-local.
bool DwarfTypeBuilder::isThreadLocal(std::uint32_t die, const AttrValue& location) const {
  const ByteView block = location.block;
  // The operand's size after the first byte; a LEB128 ends at its first byte below 0x80.
  std::uint64_t operand = 0;
  switch (block.data[0]) {
  case DW_OP_addr: operand = reader_.unitOf(die).addressSize; break;
  case DW_OP_const1u: case DW_OP_const1s: operand = 1; break;
  case DW_OP_const2u: case DW_OP_const2s: operand = 2; break;
  case DW_OP_const4u: case DW_OP_const4s: operand = 4; break;
  case DW_OP_const8u: case DW_OP_const8s: operand = 8; break;
  case DW_OP_constu: case DW_OP_consts: case DW_OP_addrx: case DW_OP_constx:
    while (1 + operand < block.size && (block.data[1 + operand] & 0x80) != 0) ++operand;
    ++operand;
    break;
  default: return false;
  }
  // The operation after the operand ends the expression.
  if (block.size != 2 + operand) return false;
  const std::uint8_t last = block.data[block.size - 1];
  return last == DW_OP_GNU_push_tls_address || last == DW_OP_form_tls_address;
}

DwarfTypeBuilder::DeclaredAs DwarfTypeBuilder::declaredAs(const std::vector<DieAttribute>& attrs) const {
  DeclaredAs out;
  // The link to what the DIE stands for: its declaration, else the abstract
  // DIE of which it is a concrete copy.
  const auto linkOf = [&](const std::vector<DieAttribute>& list) -> std::optional<std::uint32_t> {
    if (const AttrValue* declaration = find(list, DW_AT_specification))
      if (auto target = reader_.resolveReference(*declaration)) return target;
    if (const AttrValue* origin = find(list, DW_AT_abstract_origin)) return reader_.resolveReference(*origin);
    return std::nullopt;
  };
  const auto take = [&](const std::vector<DieAttribute>& list) {
    out.external = out.external || find(list, DW_AT_external);
    if (out.type) return;
    if (const AttrValue* type = find(list, DW_AT_type)) {
      out.type = reader_.resolveReference(*type);
      out.missingTypeUnit = !out.type && type->kind == AttrKind::signature;
    }
  };
  take(attrs);
  std::optional<std::uint32_t> next = linkOf(attrs);
  std::vector<DieAttribute> linked;
  for (int hop = 0; next && hop < kMaxDeclarationHops && (!out.type || !out.external); ++hop) {
    reader_.attributes(*next, linked);
    take(linked);
    next = linkOf(linked);
  }
  return out;
}

bool DwarfTypeBuilder::reachesMissingTypeUnit(std::int32_t index) const {
  for (int links = 0; links < kMaxTypeNesting && index >= 0; ++links) {
    if (missingTypeUnits_.count(index)) return true;
    const TypeInfo& type = result.types[static_cast<std::size_t>(index)];
    if (type.kind != TypeKind::typedefType && type.kind != TypeKind::qualified && type.kind != TypeKind::array) return false;
    index = type.refType;
  }
  return false;
}

std::optional<std::uint32_t> DwarfTypeBuilder::staticsFunction(std::uint32_t die) const {
  const auto& dies = reader_.dies;
  std::optional<std::uint32_t> function;
  std::uint32_t child = die;
  // Up through the function's blocks and functions to the first one whose
  // every ancestor is a static scope; the innermost function owns it. Each
  // parent is the nearest DIE before its child one level up, within the
  // function.
  while (dies[child].depth() > 0) {
    std::uint32_t parent = child - 1;
    while (dies[parent].depth() >= dies[child].depth()) --parent;
    const std::uint64_t tag = reader_.tag(parent);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
      if (!function) function = parent;
      if (dies[parent].inStaticScope()) return function;
    } else if (tag != DW_TAG_lexical_block) {
      return std::nullopt;
    }
    child = parent;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> DwarfTypeBuilder::functionOf(std::uint32_t die) const {
  const auto at = std::lower_bound(functionStatics_.begin(), functionStatics_.end(), die,
                                   [](const auto& entry, std::uint32_t d) { return entry.first < d; });
  if (at == functionStatics_.end() || at->first != die) return std::nullopt;
  return at->second;
}

std::string DwarfTypeBuilder::variableName(std::uint32_t die, const std::vector<DieAttribute>& attrs,
                                           std::string* shortName) {
  std::string name = reader_.dieName(die, attrs);
  const std::optional<std::uint32_t> function = functionOf(die);
  std::string qualified;
  if (!function) {
    qualified = qualifier(die, &attrs) + name;
  } else {
    std::string owner = functionName(*function);
    std::string plainOwner = reader_.dieName(*function);
    if (owner.empty()) owner = functionNameFromSymbol(die, attrs, name, true);
    if (plainOwner.empty()) plainOwner = functionNameFromSymbol(die, attrs, name, false);
    qualified = owner + "::" + name;
    name = plainOwner + "::" + name;
  }
  if (shortName) *shortName = qualified == name ? std::string() : std::move(name);
  return qualified;
}

std::optional<std::uint32_t> DwarfTypeBuilder::parentOf(std::uint32_t die) const {
  const auto& dies = reader_.dies;
  const std::uint32_t depth = dies[die].depth();
  if (depth == 0) return std::nullopt;
  if (depth == 1) return reader_.unitOf(die).firstDie;
  // The root of the unit lies before, at depth 0: the walk ends there at last.
  std::uint32_t at = die;
  for (;;) {
    --at;
    if (dies[at].depth() < depth) break;
    if (lastParent_ && at == lastChild_ && dies[at].depth() == depth) {
      at = *lastParent_; // a sibling: the same parent
      break;
    }
  }
  lastChild_ = die;
  lastParent_ = at;
  return at;
}

std::string DwarfTypeBuilder::qualifier(std::uint32_t die, const std::vector<DieAttribute>* known, int level) {
  if (level > kMaxScopeNesting) return {};
  // The declaration a definition stands for holds its place among the
  // scopes: a static member is defined at the top of its unit, or in the
  // namespace around its class.
  const std::vector<DieAttribute>* attrs = known;
  for (int hop = 0; hop < kMaxDeclarationHops; ++hop) {
    if (hop > 0 || !attrs) {
      reader_.attributes(die, linkAttributes_);
      attrs = &linkAttributes_;
    }
    const AttrValue* link = find(*attrs, DW_AT_specification);
    if (!link) link = find(*attrs, DW_AT_abstract_origin);
    const std::optional<std::uint32_t> next = link ? reader_.resolveReference(*link) : std::nullopt;
    if (!next) break;
    die = *next;
  }
  // At the top of its unit: no scope, found without a search for the unit.
  if (reader_.dies[die].depth() <= 1) return {};
  die = *parentOf(die);
  const std::uint64_t tag = reader_.tag(die);
  if (tag != DW_TAG_namespace && tag != DW_TAG_structure_type && tag != DW_TAG_class_type && tag != DW_TAG_union_type)
    return {};
  if (const auto made = scopePrefixes_.find(die); made != scopePrefixes_.end()) return made->second;
  std::string name = reader_.dieName(die);
  if (name.empty()) name = tag == DW_TAG_namespace ? "(anonymous namespace)" : "(anonymous)";
  std::string prefix = qualifier(die, nullptr, level + 1) + name + "::";
  scopePrefixes_.emplace(die, prefix);
  return prefix;
}

std::string DwarfTypeBuilder::functionName(std::uint32_t function) {
  std::vector<DieAttribute> attrs;
  std::uint32_t die = function;
  for (int hop = 0; hop < kMaxDeclarationHops; ++hop) {
    reader_.attributes(die, attrs);
    for (const std::uint64_t code : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
      if (const AttrValue* linkage = find(attrs, code)) {
        // Only a C++ name has its parameters in it; a Rust one ends in a
        // hash that changes from build to build.
        const std::string demangled = demangledName(reader_.attributeText(*linkage, reader_.unitOf(die)));
        if (demangled.find('(') != std::string::npos) return demangled;
      }
    const AttrValue* link = find(attrs, DW_AT_specification);
    if (!link) link = find(attrs, DW_AT_abstract_origin);
    const std::optional<std::uint32_t> next = link ? reader_.resolveReference(*link) : std::nullopt;
    if (!next) break;
    die = *next;
  }
  const std::string name = reader_.dieName(function);
  return name.empty() ? name : qualifier(function) + name;
}

std::string DwarfTypeBuilder::functionNameFromSymbol(std::uint32_t die, const std::vector<DieAttribute>& attrs,
                                                     const std::string& name, bool qualified) {
  const AttrValue* location = find(attrs, DW_AT_location);
  const std::optional<std::uint64_t> address =
      location && location->kind == AttrKind::block && location->block.size != 0 ? variableAddress(die, *location)
                                                                                   : std::nullopt;
  if (!address) return "?";
  if (!symbolsByAddress_) {
    symbolsByAddress_.emplace();
    for (ElfSymbol& symbol : readSymbols(reader_.elf))
      if (symbol.type == kSttObject && !symbol.name.empty()) symbolsByAddress_->emplace(symbol.value, std::move(symbol.name));
  }
  const auto [begin, end] = symbolsByAddress_->equal_range(*address);
  for (auto it = begin; it != end; ++it)
    if (std::optional<std::string> function = functionOfStaticSymbol(it->second, name, qualified)) return std::move(*function);
  return "?";
}

void DwarfTypeBuilder::buildDebugInfo() {
  const auto& dies = reader_.dies;
  // First the DIEs that are variables with a fixed address and a name, then
  // the first of each address: the list of variables is then allocated
  // once, at its size.
  std::vector<std::uint32_t> candidates; // DIE indexes
  std::vector<DieAttribute> attrs;
  bool threadLocal = false; // the last DIE addressOf looked at
  auto addressOf = [&](std::uint32_t i) -> std::optional<std::uint64_t> {
    threadLocal = false;
    // Locals of functions are most variables of a program: they are left
    // before their attributes are decoded, the statics among them aside.
    if (!dies[i].inStaticScope() && !(dies[i].addressLocation() && functionOf(i))) return std::nullopt;
    reader_.attributes(i, attrs);
    if (find(attrs, DW_AT_declaration)) return std::nullopt;
    const AttrValue* location = find(attrs, DW_AT_location);
    if (!location || location->kind != AttrKind::block || location->block.size == 0) return std::nullopt;
    threadLocal = isThreadLocal(i, *location);
    try {
      return variableAddress(i, *location);
    } catch (const ParseError& error) {
      reader_.rethrowAt(error, dies[i].offset);
    }
  };
  std::vector<bool> first;
  std::size_t kept = 0;
  {
    // Both lists at the number of variables in a static scope, which the
    // DIE table holds, and of statics of functions: no spare room of their
    // growth at the peak.
    std::size_t staticVariables = 0;
    reader_.forEachDie([&](std::uint32_t i, std::uint64_t tag) {
      if (tag != DW_TAG_variable) return;
      ++variableDies;
      if (dies[i].inStaticScope()) {
        ++staticVariables;
      } else if (dies[i].addressLocation()) {
        // Locals on the stack or in registers are most variables of a
        // program: only one whose location begins with an address may be a
        // static of its function.
        if (const std::optional<std::uint32_t> function = staticsFunction(i)) functionStatics_.emplace_back(i, *function);
      }
    });
    staticVariables += functionStatics_.size();
    candidates.reserve(staticVariables);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byAddress; // address, candidate
    byAddress.reserve(staticVariables);
    // A linker that drops an unused variable (--gc-sections) leaves its
    // debug information behind with address 0, or with a tombstone such as
    // 0xFFFFFFFF (lld's -z dead-reloc-in-nonalloc): an address outside every
    // section of a linked image, where no variable lies.
    const ImageAddresses image(reader_.elf);
    const bool linked = reader_.elf.fileType == kEtExec || reader_.elf.fileType == kEtDyn;
    const bool outsideIsDropped = linked && image.hasSections();
    const bool zeroInSection = image.contains(0);
    std::vector<DroppedVariable> dropped;
    reader_.forEachDie([&](std::uint32_t i, std::uint64_t tag) {
      if (tag != DW_TAG_variable) return;
      const std::optional<std::uint64_t> address = addressOf(i);
      if (threadLocal && !reader_.dieNameText(i, attrs).empty()) {
        threadLocalDies_.push_back(i);
        return;
      }
      if (!address || reader_.dieNameText(i, attrs).empty()) return;
      const bool removed = linked && ((*address == 0 && (!zeroInSection || !heldAtZero(i, attrs))) ||
                                      (outsideIsDropped && !image.contains(*address)));
      if (removed) {
        dropped.push_back({variableName(i, attrs), *address, &reader_.unitOf(i), declaredAs(attrs).external});
        return;
      }
      byAddress.emplace_back(*address, static_cast<std::uint32_t>(candidates.size()));
      candidates.push_back(i);
    });
    first.assign(candidates.size(), false);
    std::sort(byAddress.begin(), byAddress.end());
    std::size_t keeper = 0; // the candidate kept at the present address
    std::vector<std::pair<std::string, std::string>> overlaid; // warning, variable left out
    std::vector<std::string> moreOverlaid;
    for (std::size_t k = 0; k < byAddress.size(); ++k) {
      if (k == 0 || byAddress[k].first != byAddress[k - 1].first) {
        first[byAddress[k].second] = true;
        keeper = byAddress[k].second;
        ++kept;
        continue;
      }
      // Another name at a kept address is another variable (an overlay of
      // sections), not a copy of the same one in another unit.
      const auto nameOf = [&](std::uint32_t die) {
        reader_.attributes(die, attrs);
        return variableName(die, attrs);
      };
      const std::string name = nameOf(candidates[byAddress[k].second]);
      const bool external = declaredAs(attrs).external;
      const std::string keptName = nameOf(candidates[keeper]);
      if (name == keptName) {
        // Two variables of different files, one of them static, cannot
        // share address 0: the first is taken for the one there, the other
        // was removed.
        const std::uint32_t die = candidates[byAddress[k].second];
        if (linked && byAddress[k].first == 0 && !(external && declaredAs(attrs).external) &&
            &reader_.unitOf(die) != &reader_.unitOf(candidates[keeper]))
          dropped.push_back({name, 0, &reader_.unitOf(die), false});
        continue;
      }
      if (overlaid.size() == kMaxNamed) {
        moreOverlaid.push_back(name);
        continue;
      }
      char address[24];
      std::snprintf(address, sizeof address, "0x%08llX", static_cast<unsigned long long>(byAddress[k].first));
      overlaid.emplace_back("DWARF: " + name + " at " + address + " shares its address with " + keptName +
                                " and is left out",
                            name);
    }
    std::vector<std::uint32_t> keptDies;
    keptDies.reserve(kept);
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (first[k]) keptDies.push_back(candidates[k]);
    warnDropped(dropped, keptDies);
    for (auto& [warning, name] : overlaid) result.warn(std::move(warning), {std::move(name)});
    if (!moreOverlaid.empty()) {
      std::string warning = "DWARF: " + std::to_string(moreOverlaid.size()) +
                            " more variable(s) share an address with another and are left out";
      result.warn(std::move(warning), std::move(moreOverlaid));
    }
  }
  result.variables.reserve(kept);
  unitOfVariable.reserve(kept);
  // Room for the types: no more than there are type DIEs, and not far more
  // than the variables can reach, so a C++ image with a million types and a
  // few variables sets aside little.
  std::size_t typeDies = 0;
  reader_.forEachDie([&](std::uint32_t, std::uint64_t tag) {
    if (kindOf(tag) != TypeKind::other) ++typeDies;
  });
  result.types.reserve(std::min(typeDies, 16 * kept + 256));

  std::vector<std::string> untyped;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const std::uint32_t i = candidates[k];
    const std::uint64_t address = *addressOf(i); // leaves the DIE's attributes in attrs
    std::string shortName;
    std::string name = variableName(i, attrs, &shortName);
    const DeclaredAs declared = declaredAs(attrs);
    if (declared.missingTypeUnit) untyped.push_back(name);
    const std::int32_t type = typeIndex(declared.type);
    if (reachesMissingTypeUnit(type)) untyped.push_back(name);
    if (!first[k]) continue;
    GlobalVariable& variable = result.variables.emplace_back();
    variable.type = type;
    variable.external = declared.external;
    unitOfVariable.push_back(static_cast<std::uint32_t>(&reader_.unitOf(i) - reader_.units.data()));
    variable.name = std::move(name);
    variable.shortName = std::move(shortName);
    variable.address = address;
  }
  // One of each name: a thread-local of a header is declared in every unit.
  std::unordered_set<std::string> threadLocalNames;
  for (const std::uint32_t i : threadLocalDies_) {
    reader_.attributes(i, attrs);
    std::string name = variableName(i, attrs);
    if (!threadLocalNames.insert(name).second) continue;
    GlobalVariable& variable = result.threadLocals.emplace_back();
    const DeclaredAs declared = declaredAs(attrs);
    variable.type = typeIndex(declared.type);
    variable.external = declared.external;
    variable.name = std::move(name);
    variable.unitName = reader_.unitOf(i).name;
  }
  std::vector<std::uint32_t>().swap(threadLocalDies_);
  if (!untyped.empty()) {
    std::string warning = "DWARF: the type units of " + std::to_string(untyped.size()) +
                          " variable(s) are missing, so they have no type:";
    for (std::size_t k = 0; k < untyped.size() && k < 20; ++k) warning += " " + untyped[k];
    if (untyped.size() > 20) warning += " and " + std::to_string(untyped.size() - 20) + " more";
    result.warn(std::move(warning), std::move(untyped));
  }
  result.addressSize = reader_.addressSize;
}

std::int32_t DwarfTypeBuilder::typeIndex(std::optional<std::uint32_t> die) {
  if (!die) return -1;
  if (auto known = typeByDie_.find(*die); known != typeByDie_.end()) return known->second;
  if (depth_ >= kMaxTypeNesting)
    throw ParseError("DWARF type nesting too deep" + reader_.placeText(reader_.dies[*die].offset), true);
  struct Depth {
    int& d;
    explicit Depth(int& value) : d(value) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);

  // A declaration that stands for a type in a type unit (DW_AT_signature)
  // is that type.
  std::vector<DieAttribute>& attrs = scratch(0);
  reader_.attributes(*die, attrs);
  if (const AttrValue* signature = find(attrs, DW_AT_signature); signature && signature->kind == AttrKind::signature) {
    if (auto target = reader_.resolveReference(*signature); target && *target != *die) {
      const std::int32_t resolved = typeIndex(target);
      typeByDie_.emplace(*die, resolved);
      return resolved;
    }
  }
  const auto index = static_cast<std::int32_t>(result.types.size());
  typeByDie_.emplace(*die, index);
  result.types.emplace_back();

  TypeInfo type;
  type.name = reader_.dieName(*die, attrs);
  type.byteSize = constantOr0(find(attrs, DW_AT_byte_size));
  type.kind = kindOf(reader_.tag(*die));
  if (type.kind == TypeKind::base) type.encoding = static_cast<std::uint8_t>(constantOr0(find(attrs, DW_AT_encoding)));
  if (type.kind == TypeKind::pointer) {
    if (type.byteSize == 0) type.byteSize = reader_.unitOf(*die).addressSize;
    result.types[static_cast<std::size_t>(index)] = std::move(type);
    return index;
  }
  if (const AttrValue* signature = find(attrs, DW_AT_signature); signature && signature->kind == AttrKind::signature)
    missingTypeUnits_.insert(index);
  if (const AttrValue* target = find(attrs, DW_AT_type)) {
    type.refType = typeIndex(reader_.resolveReference(*target));
    if (target->kind == AttrKind::signature && type.refType < 0) missingTypeUnits_.insert(index);
  }
  if (type.kind == TypeKind::structure || type.kind == TypeKind::unionType) readMembers(*die, type);
  if (type.kind == TypeKind::array) readDimensions(*die, type);
  if (type.kind == TypeKind::enumeration) readEnumerators(*die, type);
  if (type.kind == TypeKind::array && type.byteSize == 0) {
    std::uint64_t size = result.typeSize(type.refType);
    for (std::uint64_t n : type.dimensions) size = saturatingProduct(size, n);
    type.byteSize = size;
  }
  result.types[static_cast<std::size_t>(index)] = std::move(type);
  return index;
}

void DwarfTypeBuilder::readMembers(std::uint32_t die, TypeInfo& type) {
  std::vector<DieAttribute>& attrs = scratch(1);
  const DwarfUnit& unit = reader_.unitOf(die);
  // Reserved at the number of member DIEs, which exist in the section, so the
  // list is not left with the spare room of its growth.
  std::size_t count = 0;
  for (std::int32_t child = reader_.firstChild(die); child >= 0; child = reader_.nextSibling(static_cast<std::uint32_t>(child))) {
    const std::uint64_t tag = reader_.tag(static_cast<std::uint32_t>(child), unit);
    if (tag == DW_TAG_member || tag == DW_TAG_inheritance) ++count;
  }
  type.members.reserve(count);
  for (std::int32_t child = reader_.firstChild(die); child >= 0; child = reader_.nextSibling(static_cast<std::uint32_t>(child))) {
    const auto c = static_cast<std::uint32_t>(child);
    const std::uint64_t tag = reader_.tag(c, unit);
    if (tag != DW_TAG_member && tag != DW_TAG_inheritance) continue;
    reader_.attributes(c, attrs);
    if (find(attrs, DW_AT_declaration) || find(attrs, DW_AT_external)) continue;
    TypeMember member;
    if (tag == DW_TAG_member) member.name = reader_.dieName(c, attrs);
    const AttrValue* memberType = find(attrs, DW_AT_type);
    member.type = memberType ? typeIndex(reader_.resolveReference(*memberType)) : -1;
    if (const AttrValue* location = find(attrs, DW_AT_data_member_location)) {
      if (location->kind == AttrKind::block) {
        if (location->block.size > 0 && location->block.data[0] == DW_OP_plus_uconst) {
          DwarfCursor operand(location->block, reader_.elf.littleEndian, 1);
          member.offset = operand.readUleb128();
        } else if (location->block.size > 0) {
          // An expression that reads the object, such as the way to a
          // virtual base through the vtable.
          member.placement = MemberPlacement::runTime;
        }
      } else {
        member.offset = location->value;
      }
    }
    if (tag == DW_TAG_inheritance && constantOr0(find(attrs, DW_AT_virtuality)) != 0) member.placement = MemberPlacement::runTime;
    const std::uint64_t bits = constantOr0(find(attrs, DW_AT_bit_size));
    if (bits != 0) {
      member.bitSize = static_cast<std::uint16_t>(bits);
      const AttrValue* ownSize = find(attrs, DW_AT_byte_size);
      BitFieldDescription field;
      field.bitSize = member.bitSize;
      field.storageSize = ownSize ? constantOr0(ownSize) : result.typeSize(member.type);
      field.memberOffset = member.offset;
      field.littleEndian = reader_.elf.littleEndian;
      field.enclosingSize = type.byteSize;
      if (const AttrValue* dataBitOffset = find(attrs, DW_AT_data_bit_offset)) {
        field.dataBitOffset = dataBitOffset->value;
      } else if (const AttrValue* bitOffset = find(attrs, DW_AT_bit_offset)) {
        // Negative where a packed field reaches past its unit: sdata, or
        // an unsigned form holding the two's complement.
        field.bitOffset = bitOffset->kind == AttrKind::signedConstant ? bitOffset->signedValue
                                                                      : static_cast<std::int64_t>(bitOffset->value);
      }
      const BitFieldPlacement place = placeBitField(field);
      member.offset = place.offset;
      member.bitShift = place.shift;
      member.storageSize = place.unitSize;
      if (!place.fits) member.placement = MemberPlacement::noStorageUnit;
    }
    type.members.push_back(std::move(member));
  }
}

void DwarfTypeBuilder::readDimensions(std::uint32_t die, TypeInfo& type) {
  std::vector<DieAttribute>& attrs = scratch(1);
  const DwarfUnit& unit = reader_.unitOf(die);
  for (std::int32_t child = reader_.firstChild(die); child >= 0; child = reader_.nextSibling(static_cast<std::uint32_t>(child))) {
    const auto c = static_cast<std::uint32_t>(child);
    if (reader_.tag(c, unit) != DW_TAG_subrange_type) continue;
    reader_.attributes(c, attrs);
    const AttrValue* count = find(attrs, DW_AT_count);
    if (count && count->kind != AttrKind::block) {
      type.dimensions.push_back(count->value);
      continue;
    }
    const AttrValue* upper = find(attrs, DW_AT_upper_bound);
    if (!upper || !upper->isConstant()) {
      type.dimensions.push_back(0);
      continue;
    }
    const std::uint64_t lower = constantOr0(find(attrs, DW_AT_lower_bound));
    type.dimensions.push_back(static_cast<std::uint64_t>(upper->signedValue) - lower + 1);
  }
}

void DwarfTypeBuilder::readEnumerators(std::uint32_t die, TypeInfo& type) {
  std::vector<DieAttribute>& attrs = scratch(1);
  const DwarfUnit& unit = reader_.unitOf(die);
  for (std::int32_t child = reader_.firstChild(die); child >= 0; child = reader_.nextSibling(static_cast<std::uint32_t>(child))) {
    const auto c = static_cast<std::uint32_t>(child);
    if (reader_.tag(c, unit) != DW_TAG_enumerator) continue;
    reader_.attributes(c, attrs);
    Enumerator enumerator;
    enumerator.name = reader_.dieName(c, attrs);
    if (const AttrValue* value = find(attrs, DW_AT_const_value)) enumerator.value = value->signedValue;
    type.enumerators.push_back(std::move(enumerator));
  }
}

} // namespace q7::elf
