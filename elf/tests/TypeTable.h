#pragma once

// Debug information built by hand for the A2L generator and check tests: a
// type table and global variables, without an ELF file behind them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "elf/DebugInfo.h"

namespace q7::elf::test {

struct TypeTable {
  DebugInfo info;

  std::int32_t add(TypeInfo type) {
    info.types.push_back(std::move(type));
    return static_cast<std::int32_t>(info.types.size() - 1);
  }
  // encoding: DW_ATE (2 boolean, 4 float, 5 signed, 7 unsigned, 8 unsigned char)
  std::int32_t base(const char* name, std::uint64_t size, std::uint8_t encoding) {
    return add({TypeKind::base, name, size, encoding, -1, {}, {}, {}});
  }
  std::int32_t enumeration(const char* name, std::uint64_t size, std::vector<Enumerator> values) {
    return add({TypeKind::enumeration, name, size, 0, -1, {}, {}, std::move(values)});
  }
  std::int32_t pointer(std::uint64_t size) { return add({TypeKind::pointer, "", size, 0, -1, {}, {}, {}}); }
  std::int32_t array(std::int32_t element, std::vector<std::uint64_t> dims) {
    return add({TypeKind::array, "", 0, 0, element, {}, std::move(dims), {}});
  }
  std::int32_t structure(const char* name, std::uint64_t size, std::vector<TypeMember> members) {
    return add({TypeKind::structure, name, size, 0, -1, std::move(members), {}, {}});
  }
  void variable(const std::string& name, std::uint64_t address, std::int32_t type) {
    info.variables.push_back({name, address, type, true, "unit.c", ""});
  }
};

} // namespace q7::elf::test
