#pragma once

// Studio documents built by hand: DWARF types and scalar variables written
// directly into the document, and an A2L text indexed and parsed as loadA2l
// would, so plan and renderer cases need no compiler.

#include <cstdint>
#include <string>
#include <vector>

#include "studio/StudioDocument.h"

namespace q7::studio::test {

// An A2L text of one PROJECT P and one MODULE M around `body`.
std::string moduleText(const std::string& body);

class HandMadeDocument {
public:
  HandMadeDocument();

  // Base types by DWARF encoding: 2 boolean, 4 float, 5 signed, 7 unsigned, 8 unsigned char.
  std::int32_t base(const std::string& name, std::uint64_t size, std::uint8_t encoding);
  std::int32_t enumeration(const std::string& name, std::vector<elf::Enumerator> enumerators, std::uint64_t size = 4);
  ElfVariable& variable(const std::string& name, std::uint64_t address, std::int32_t type,
                        std::vector<std::string> typedefs = {});
  // Gives the variable the shape that `change` makes of the one it has.
  template <class F>
  ElfVariable& reshape(ElfVariable& variable, F change) {
    LeafShape shape = *variable.shape;
    change(shape);
    variable.shape = doc.texts.shape(shape);
    return variable;
  }
  // Adds a rule that converts the variables of the typedefs the pattern names;
  // the reference holds until the next rule is added.
  ConversionRule& typedefRule(const std::string& name, const std::string& typedefPattern, double factor = 1.0,
                              const std::string& unit = "");
  // Indexes and parses the text as the loaded A2L "ecu.a2l"; aborts the test on failure.
  void a2l(const std::string& text);
  // Sorts the variables as loadElf does and plans.
  StudioDocument& plan();
  // The row of that name (the first one); aborts when there is none.
  VariableRow& row(const std::string& name);
  std::size_t rowIndex(const std::string& name);

  StudioDocument doc;
};

} // namespace q7::studio::test
