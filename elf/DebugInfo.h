#pragma once

// What the DWARF debug information of an ELF file says about its global and
// static variables and the types they use. readDwarf is the reader's entry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf/ElfFile.h"
#include "platform/Result.h"

namespace q7::elf {

enum class TypeKind : std::uint8_t {
  other = 0,
  unspecified = 1,
  base = 2,
  structure = 3,
  unionType = 4,
  array = 5,
  enumeration = 6,
  pointer = 7,
  typedefType = 8,
  qualified = 9,
  subroutine = 10,
};

// Members whose bytes cannot be given as an offset and a mask are kept in the
// type, so flattening can name them when it leaves them out.
enum class MemberPlacement : std::uint8_t {
  atOffset = 0,
  noStorageUnit = 1, // a bit-field that no unit of 1, 2, 4 or 8 bytes holds
  runTime = 2,       // a virtual base: where it lies is known only at run time
};

struct TypeMember {
  std::string name;
  std::uint64_t offset = 0; // of the storage unit for a bit-field
  std::int32_t type = -1;
  std::uint16_t bitSize = 0;  // 0: not a bit-field
  std::uint16_t bitShift = 0; // lowest bit within the storage unit read in the file's byte order
  // A bit-field's storage unit when it is not its type's size (a packed
  // field that straddles that unit): 1, 2, 4 or 8 bytes; 0 otherwise.
  std::uint8_t storageSize = 0;
  MemberPlacement placement = MemberPlacement::atOffset;
};

struct Enumerator {
  std::int64_t value = 0;
  std::string name;
};

struct TypeInfo {
  TypeKind kind = TypeKind::other;
  std::string name;
  std::uint64_t byteSize = 0;
  std::uint8_t encoding = 0; // DW_ATE of a base type
  std::int32_t refType = -1;
  std::vector<TypeMember> members;
  std::vector<std::uint64_t> dimensions; // outermost first
  std::vector<Enumerator> enumerators;
};

struct GlobalVariable {
  std::string name;
  std::uint64_t address = 0;
  std::int32_t type = -1;
  bool external = false;
  std::string unitName;
  // The name without the namespaces and classes around it (and for a static
  // of a C++ function without the function's), as A2L files written before
  // names were qualified call it; empty when that is `name`.
  std::string shortName;
};

struct ScalarVariable;

struct DebugInfo {
  std::vector<TypeInfo> types;
  std::vector<GlobalVariable> variables;
  // Variables in thread-local storage: each thread has its own at an
  // address known only at run time (their address here is 0).
  std::vector<GlobalVariable> threadLocals;
  std::vector<std::string> warnings;
  // The variables each of `warnings` is about, in their order: none for a
  // warning about the whole program (and for one added to `warnings` alone).
  std::vector<std::vector<std::string>> warningVariables;
  // The one of `warnings` about the variables a linker removed, which are no
  // part of the program.
  std::optional<std::size_t> removedWarning;
  std::uint64_t addressSize = 4;

  void warn(std::string text, std::vector<std::string> variables = {});

  std::uint64_t typeSize(std::int32_t index) const;
  // Past typedefs and qualifiers.
  std::int32_t resolveType(std::int32_t index) const;
  // The typedef names from the declared one inwards.
  std::vector<std::string> typedefChain(std::int32_t index) const;
  // f(name) for each name of typedefChain, in its order.
  template <class F>
  void forEachTypedef(std::int32_t index, F f) const {
    for (int looked = 0; looked < 32; ++looked) {
      if (index < 0 || static_cast<std::size_t>(index) >= types.size()) return;
      const TypeInfo& type = types[static_cast<std::size_t>(index)];
      if (type.kind == TypeKind::typedefType) {
        f(type.name);
      } else if (type.kind != TypeKind::qualified) {
        return;
      }
      index = type.refType;
    }
  }
  void flatten(const std::string& name, std::uint64_t address, std::int32_t type, std::uint64_t maxElements,
               std::vector<ScalarVariable>& out, std::vector<std::string>* warnings, int depth) const;
};

Result<DebugInfo> readDwarf(const ElfFile& elf);
// C-like text of a type: "struct point[4]", "int", "pointer".
std::string typeName(const DebugInfo& debugInfo, std::int32_t index);

} // namespace q7::elf
