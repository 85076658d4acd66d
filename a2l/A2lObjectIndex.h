#pragma once

// Where the objects of one A2L text stand in that text: each MEASUREMENT,
// CHARACTERISTIC and AXIS_PTS with the byte spans of the tokens an in-place
// update may rewrite, the conversion and record-layout definitions, every
// MODULE with its closing "/end", and the MODULE each object and definition
// stands in. The index copies every text it keeps; its offsets are valid for
// exactly the text that was indexed.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "a2l/BlockTree.h"
#include "a2l/Model.h"
#include "platform/Result.h"

namespace q7::a2l {

struct TextSpan {
  static constexpr std::uint64_t npos = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t position = npos; // of the first byte; a string's first byte after its quote
  std::uint64_t length = 0;

  bool present() const { return position != npos; }
};

enum class A2lObjectKind : std::uint8_t {
  Measurement = 0,
  Characteristic = 1,
  AxisPts = 2,
};

struct A2lObjectEntry {
  A2lObjectKind kind = A2lObjectKind::Measurement;
  std::string name;
  std::uint32_t address = 0;
  TextSpan addressSpan;
  // ECU_ADDRESS_EXTENSION, low 32 bits; 0 when absent. An address with an
  // extension is not a plain ELF address.
  std::uint32_t addressExtension = 0;
  std::string dataType; // a MEASUREMENT's data type; the record layout of the others
  std::string characteristicType; // VALUE, CURVE, ... of a CHARACTERISTIC
  TextSpan dataTypeSpan;          // MEASUREMENT only
  std::string longIdentifier;     // as written, escapes kept
  std::string conversion;
  TextSpan conversionSpan;
  TextSpan lowerLimitSpan;
  TextSpan upperLimitSpan;
  // BIT_MASK of a MEASUREMENT or CHARACTERISTIC, 0 when absent; its span runs
  // from the keyword to the end of the number.
  std::uint64_t bitMask = 0;
  TextSpan bitMaskSpan;
  std::uint64_t blockBegin = 0; // the "/" of "/begin"
  std::uint64_t endTagBegin = 0; // the "/" of "/end"
  std::uint64_t blockEnd = 0;   // just past the name after "/end"
  std::int32_t module = -1;     // index into A2lObjectIndex::modules; -1 outside every MODULE
};

// A COMPU_METHOD, COMPU_VTAB, COMPU_VTAB_RANGE or RECORD_LAYOUT block.
struct A2lDefinition {
  std::string keyword;
  std::string name;
  std::uint64_t blockBegin = 0;
  std::uint64_t blockEnd = 0;
  std::int32_t module = -1; // as for an object
};

struct A2lModuleEntry {
  std::string name;       // first item; empty without items
  std::uint64_t end = 0;  // the "/" of its "/end"
};

struct A2lObjectIndex {
  std::vector<A2lObjectEntry> objects;    // in text order of their "/begin"
  std::vector<A2lDefinition> definitions; // in text order of their "/begin"
  std::vector<A2lModuleEntry> modules;    // every MODULE, in text order
  // INSTANCE and TYPEDEF_STRUCTURE blocks, which describe objects through
  // types and are not indexed as objects; in text order.
  std::vector<A2lDefinition> unexamined;
  std::string moduleName;                 // of the first MODULE
  std::uint64_t moduleEnd = TextSpan::npos; // the "/" of the first MODULE's "/end"
};

// Fails only where the block tree cannot be read ("A2L line N: ...").
Result<A2lObjectIndex> indexA2l(std::string_view text);
// Records `block` and, recursively, its children outside IF_DATA; offsets
// count from `textStart`, the first byte of the indexed text. `module` is the
// index's MODULE the block stands in (-1: none).
void indexBlock(const char* textStart, const Block& block, A2lObjectIndex& index, std::int32_t module = -1);
Result<std::vector<A2lObjectEntry>> indexA2lObjects(std::string_view text);

// The index and the model of one text, as indexA2l and parse give them, from
// one reading of the text instead of two.
struct IndexedA2l {
  A2lObjectIndex index;
  A2lFile model;
};
// Fails as parse does (its errors include those of indexA2l).
Result<IndexedA2l> indexAndParseA2l(std::string_view text);

// The definition of that keyword and name in the index's MODULE of that
// number; null when there is none.
const A2lDefinition* findDefinition(const A2lObjectIndex& index, std::int32_t module, std::string_view keyword,
                                    std::string_view name);

// The model's module for the index's MODULE of that number: the one at the
// same place when the names agree (the model holds the MODULEs of the first
// PROJECT only), else the first of that name; null when there is none.
const Module* modelModule(const A2lFile& model, const A2lObjectIndex& index, std::int32_t module);

} // namespace q7::a2l
