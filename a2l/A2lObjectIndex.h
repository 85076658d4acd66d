#pragma once

// Where the objects of one A2L text stand in that text: each MEASUREMENT,
// CHARACTERISTIC and AXIS_PTS with the byte spans of the tokens an in-place
// update may rewrite, the conversion and record-layout definitions, every
// MODULE with its closing "/end", and the MODULE each object and definition
// stands in. Objects keep only positions, and read their texts from the
// indexed text; definitions and modules, which are few, copy theirs. The
// offsets are valid for exactly the text that was indexed.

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

// A token of an object block: its offset from the block's "/begin" and its
// length. An index of a million objects keeps nine of them for each, so they
// take 32 bits each; an object block of 4 GiB or more is not indexed.
struct BlockToken {
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t offset = none;
  std::uint32_t length = 0;

  bool present() const { return offset != none; }
};

// One object block. Its texts are not copied: they are read from the indexed
// text, which each accessor takes, so an entry stays small and valid for a
// copy of that text wherever it lies.
struct A2lObjectEntry {
  std::uint64_t blockBegin = 0; // the "/" of "/begin"
  // BIT_MASK of a MEASUREMENT or CHARACTERISTIC, 0 when absent.
  std::uint64_t bitMask = 0;
  std::uint32_t blockLength = 0; // to just past the name after "/end"
  std::uint32_t endTagOffset = 0; // of the "/" of "/end"
  std::uint32_t address = 0;
  // ECU_ADDRESS_EXTENSION, low 32 bits; 0 when absent. An address with an
  // extension is not a plain ELF address.
  std::uint32_t addressExtension = 0;
  std::int32_t module = -1; // index into A2lObjectIndex::modules; -1 outside every MODULE
  A2lObjectKind kind = A2lObjectKind::Measurement;
  // The A2L reader read the block into an object of its model (set by
  // indexAndParseA2l; an index alone does not know).
  bool read = false;
  // The object's own BYTE_ORDER, 0 when it states none; else 1 + the
  // ByteOrder (in the room the other small fields leave).
  std::uint8_t byteOrder = 0;
  BlockToken nameToken;
  BlockToken longIdentifierToken; // as written, escapes kept
  BlockToken dataTypeToken;       // a MEASUREMENT's data type; the record layout of the others
  BlockToken characteristicTypeToken; // VALUE, CURVE, ... of a CHARACTERISTIC
  BlockToken conversionToken;
  BlockToken addressToken;
  BlockToken lowerLimitToken;
  BlockToken upperLimitToken;
  BlockToken bitMaskToken; // from the keyword BIT_MASK to the end of its number

  std::string_view name(std::string_view text) const { return textOf(text, nameToken); }
  std::string_view longIdentifier(std::string_view text) const { return textOf(text, longIdentifierToken); }
  std::string_view dataType(std::string_view text) const { return textOf(text, dataTypeToken); }
  std::string_view characteristicType(std::string_view text) const { return textOf(text, characteristicTypeToken); }
  std::string_view conversion(std::string_view text) const { return textOf(text, conversionToken); }

  // Where the tokens stand in the indexed text; the data type's only for a
  // MEASUREMENT, whose data type may be rewritten.
  TextSpan addressSpan() const { return spanOf(addressToken); }
  TextSpan dataTypeSpan() const {
    return kind == A2lObjectKind::Measurement ? spanOf(dataTypeToken) : TextSpan{};
  }
  // The deposit of a CHARACTERISTIC or AXIS_PTS, which a changed type may rewrite.
  TextSpan recordLayoutSpan() const {
    return kind != A2lObjectKind::Measurement ? spanOf(dataTypeToken) : TextSpan{};
  }
  TextSpan longIdentifierSpan() const { return spanOf(longIdentifierToken); }
  TextSpan conversionSpan() const { return spanOf(conversionToken); }
  TextSpan lowerLimitSpan() const { return spanOf(lowerLimitToken); }
  TextSpan upperLimitSpan() const { return spanOf(upperLimitToken); }
  TextSpan bitMaskSpan() const { return spanOf(bitMaskToken); }
  std::uint64_t endTagBegin() const { return blockBegin + endTagOffset; }
  std::uint64_t blockEnd() const { return blockBegin + blockLength; }

private:
  std::string_view textOf(std::string_view text, BlockToken token) const {
    if (!token.present() || blockBegin + token.offset > text.size()) return {};
    return text.substr(blockBegin + token.offset, token.length);
  }
  TextSpan spanOf(BlockToken token) const {
    return token.present() ? TextSpan{blockBegin + token.offset, token.length} : TextSpan{};
  }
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
  // The names axes of the MODULE take their input from (AXIS_DESCR of a
  // CHARACTERISTIC, AXIS_PTS), sorted, each once.
  std::vector<std::string> inputQuantities;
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
Result<std::vector<A2lObjectEntry>> indexA2lObjects(std::string_view text);

// The index and the model of one text from one reading of it. The model is
// parse's without its object records (measurements, characteristics and axis
// points: read and checked, warnings included, but not kept): the index
// stands in for them, with each entry's `read` telling whether the reader
// took it. A text of a million objects needs its records once, not twice.
struct IndexedA2l {
  A2lObjectIndex index;
  A2lFile model;
};
// Fails as parse does (its errors include those of indexA2l); the errors
// name the text by `source` (ParseOptions::source).
Result<IndexedA2l> indexAndParseA2l(std::string_view text, std::string_view source = {});

// The definition of that keyword and name in the index's MODULE of that
// number; null when there is none.
const A2lDefinition* findDefinition(const A2lObjectIndex& index, std::int32_t module, std::string_view keyword,
                                    std::string_view name);

// The model's module for the index's MODULE of that number: the one at the
// same place when the names agree (the model holds the MODULEs of the first
// PROJECT only), else the first of that name; null when there is none.
const Module* modelModule(const A2lFile& model, const A2lObjectIndex& index, std::int32_t module);

} // namespace q7::a2l
