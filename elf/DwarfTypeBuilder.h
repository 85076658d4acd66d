#pragma once

// The upper half of the DWARF reader: picks the variables with a fixed
// address from the DIE tree and enters the types they use into the table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "elf/DebugInfo.h"
#include "elf/DwarfReader.h"

namespace q7::elf {

// How deep a type may nest (typedefs, qualifiers, arrays, members) before
// the read fails instead of exhausting the stack.
inline constexpr int kMaxTypeNesting = 200;

class DwarfTypeBuilder {
public:
  explicit DwarfTypeBuilder(const DwarfReader& reader) : reader_(reader) {}

  void buildDebugInfo();
  std::int32_t typeIndex(std::optional<std::uint32_t> die);

  DebugInfo result;
  // The unit of each variable, by index into DwarfReader::units: the unit
  // names are copied into the variables once the DIE table is gone.
  std::vector<std::uint32_t> unitOfVariable;
  std::size_t variableDies = 0; // DW_TAG_variable DIEs, taken or not

private:
  void readMembers(std::uint32_t die, TypeInfo& type);
  void readDimensions(std::uint32_t die, TypeInfo& type);
  void readEnumerators(std::uint32_t die, TypeInfo& type);
  bool reachesMissingTypeUnit(std::int32_t index) const;
  // The function whose static the variable DIE in a function's scope is:
  // the innermost function around it, when only functions and blocks lie
  // between it and a function in a static scope; none otherwise.
  std::optional<std::uint32_t> staticsFunction(std::uint32_t die) const;
  // The function a static of a function belongs to, of those found; none
  // for a variable of a static scope.
  std::optional<std::uint32_t> functionOf(std::uint32_t die) const;
  // A variable's name as a debugger shows it: its own behind the namespaces
  // and classes that hold it or its declaration ("front::value",
  // "ns::Holder<short>::value", Rust's "crate::front::LIMIT"), or for a
  // static of a function the function's and its own ("step::count",
  // "motor::tick()::n"), which names no global and no member and stays from
  // build to build. `shortName`, when given, receives the name without the
  // namespaces and classes and without the function's parameters, as older
  // A2L files name the variable; empty when that is the name.
  std::string variableName(std::uint32_t die, const std::vector<DieAttribute>& attrs, std::string* shortName = nullptr);
  // The DIE whose child `die` is; none for the root of a unit.
  std::optional<std::uint32_t> parentOf(std::uint32_t die) const;
  // "a::b::" for the namespaces and classes around the DIE, or around the
  // declaration it stands for (a definition at the top of its unit of a
  // member declared in a class); empty at the top of a unit or inside a
  // function.
  // `known`: the DIE's attributes, when decoded already.
  std::string qualifier(std::uint32_t die, const std::vector<DieAttribute>* known = nullptr, int level = 0);
  static constexpr int kMaxScopeNesting = 64; // scopes named, the innermost ones
  // A function's name with its namespaces and classes and, for C++, its
  // parameters, as the demangled linkage name gives them: "motor::tick()".
  std::string functionName(std::uint32_t function);
  // The function of a static whose function DIE has no name (clang leaves
  // the statics of a function it inlined everywhere in such a DIE): from the
  // symbol at the static's address; "?" when none names it.
  // `qualified`: the C++ function's whole name, as functionName gives it.
  std::string functionNameFromSymbol(std::uint32_t die, const std::vector<DieAttribute>& attrs, const std::string& name,
                                     bool qualified);
  // The type and linkage of a variable DIE: its own, else those of the DIEs
  // it stands for (its declaration, or in an LTO build the abstract DIE of
  // which it is the concrete copy), at most kMaxDeclarationHops links away.
  struct DeclaredAs {
    std::optional<std::uint32_t> type; // the type DIE
    bool external = false;
    bool missingTypeUnit = false; // the type is a signature of a type unit not found
  };
  static constexpr int kMaxDeclarationHops = 8;
  DeclaredAs declaredAs(const std::vector<DieAttribute>& attrs) const;
  // Warns of the variables found only where a linked image has none: at
  // address 0, or outside every section.
  struct DroppedVariable {
    std::string name;
    std::uint64_t address = 0;
    const DwarfUnit* unit = nullptr;
    bool external = false;
  };
  void warnDropped(std::vector<DroppedVariable>& variables, const std::vector<std::uint32_t>& kept);
  // Whether the variable DIE, whose address is 0 in a linked image with a
  // section at 0, really lies there (attrs: its attributes).
  bool heldAtZero(std::uint32_t die, const std::vector<DieAttribute>& attrs);
  std::optional<std::uint64_t> variableAddress(std::uint32_t die, const AttrValue& location) const;
  bool isThreadLocal(std::uint32_t die, const AttrValue& location) const;

  // Decoded attributes, two lists for each level of typeIndex (the type's
  // own and its children's), reused so a type costs no allocation for them.
  std::vector<DieAttribute>& scratch(int slot) { return scratch_[static_cast<std::size_t>(2 * depth_ + slot)]; }

  const DwarfReader& reader_;
  std::vector<std::vector<DieAttribute>> scratch_ = std::vector<std::vector<DieAttribute>>(2 * (kMaxTypeNesting + 1));
  std::unordered_map<std::uint32_t, std::int32_t> typeByDie_;
  std::unordered_set<std::int32_t> missingTypeUnits_; // entries that stand for a type unit not found
  std::vector<std::uint32_t> threadLocalDies_;        // variables in thread-local storage, by DIE
  std::vector<std::pair<std::uint32_t, std::uint32_t>> functionStatics_; // variable DIE, function DIE; by DIE
  // The data symbols by address, read when a static of a nameless function is first met.
  std::optional<std::unordered_multimap<std::uint64_t, std::string>> symbolsByAddress_;
  // The names of the data symbols at address 0, read when a variable there
  // is first met.
  bool zeroSymbolsRead_ = false;
  bool symbolTable_ = false; // the file has a symbol table (.symtab)
  std::unordered_set<std::string> zeroSymbols_;
  int depth_ = 0;
  // parentOf's last answer: siblings met in DIE order find their parent
  // without going back over the earlier ones.
  mutable std::uint32_t lastChild_ = 0;
  mutable std::optional<std::uint32_t> lastParent_;
  // qualifier's text for the children of each namespace or class met.
  std::unordered_map<std::uint32_t, std::string> scopePrefixes_;
  std::vector<DieAttribute> linkAttributes_; // qualifier's, reused from variable to variable
};

} // namespace q7::elf
