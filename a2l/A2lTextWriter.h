#pragma once

// The one writer of A2L text for the programs that write A2L files (the
// simulator's description of itself, the generator from an ELF file, the
// studio's export and update): quoting, numbers, addresses, and the blocks
// those programs write, each the same wherever it is written. What differs
// between the programs' files (an object's optional lines, the display format
// of a verbal table, where a block starts and ends) is a field or parameter
// here, not a second copy of the block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace q7::a2l {

// The text in double quotes, with a backslash before every quote and backslash.
std::string quoteA2lText(std::string_view text);
// "%.10g": enough digits for limits and coefficients, and locale-independent.
// The value must be finite: the text of an infinity or NaN is no A2L number.
std::string formatA2lNumber(double value);
// A limit. Raw values of an integer data type (`rawDataType`, the keyword)
// are integers and are written exactly, within the type: ten digits would
// round 2^40 - 1 up past a 40-bit field, and the double 2^63 stands for the
// largest A_INT64, 2^63 - 1. Any other limit (`rawDataType` empty, a float
// type, a value with a fraction) as formatA2lNumber.
std::string formatA2lLimit(double value, std::string_view rawDataType);
// "0x" and at least `digits` upper-case hex digits.
std::string formatA2lHex(std::uint64_t value, unsigned digits);

// How a block's text starts and ends: a whole block at the indentation of a
// MODULE's members with a line feed after its last line, or bare, from its
// "/begin" to its "/end KEYWORD", for a caller that places it itself (in the
// room of a block it replaces, say).
enum class A2lBlockEdges { Whole, Bare };

// A MEASUREMENT or a CHARACTERISTIC of type VALUE. The optional lines are
// written in this order, each only when set: BIT_MASK, ECU_ADDRESS_EXTENSION,
// READ_WRITE (measurements), the event of a fixed event list (measurements).
struct A2lObjectText {
  std::string name;
  std::string quotedLongIdentifier;  // already quoted (a kept text keeps its escapes)
  std::string dataType;              // a measurement's data type keyword
  std::string recordLayout;          // a characteristic's deposit
  std::string conversion;
  double lowerLimit = 0;
  double upperLimit = 0;
  // The data type whose raw values the limits are (no conversion, or one
  // that keeps raw values), for formatA2lLimit; empty for physical limits.
  std::string_view rawLimitType;
  std::uint64_t address = 0;
  std::optional<std::uint64_t> bitMask;
  std::uint32_t addressExtension = 0;  // 0: no ECU_ADDRESS_EXTENSION line
  bool readWrite = false;
  std::optional<std::uint16_t> event;  // IF_DATA XCP with a FIXED_EVENT_LIST
};

std::string measurementBlock(const A2lObjectText& object, A2lBlockEdges edges = A2lBlockEdges::Whole);
std::string characteristicBlock(const A2lObjectText& object, A2lBlockEdges edges = A2lBlockEdges::Whole);
// The same blocks appended to `text`, for a writer that gathers many of them
// in one text without a string of its own for each.
void appendMeasurementBlock(std::string& text, const A2lObjectText& object, A2lBlockEdges edges = A2lBlockEdges::Whole);
void appendCharacteristicBlock(std::string& text, const A2lObjectText& object,
                               A2lBlockEdges edges = A2lBlockEdges::Whole);

// A COMPU_METHOD of type IDENTICAL, LINEAR (COEFFS_LINEAR factor offset) or
// TAB_VERB (COMPU_TAB_REF); the long identifier, format and unit are quoted here.
struct A2lCompuMethodText {
  enum class Type { Identical, Linear, TabVerb };
  std::string name;
  std::string longIdentifier;
  Type type = Type::Identical;
  std::string format;
  std::string unit;
  double factor = 1;
  double offset = 0;
  std::string compuTabRef;
};

std::string compuMethodBlock(const A2lCompuMethodText& method, A2lBlockEdges edges = A2lBlockEdges::Whole);

// A COMPU_VTAB of type TAB_VERB with an empty long identifier: one line per
// raw value and its text.
std::string compuVtabBlock(std::string_view name, const std::vector<std::pair<std::int64_t, std::string>>& entries);

// A RECORD_LAYOUT of one value of the data type, FNC_VALUES 1 TYPE COLUMN_DIR DIRECT.
std::string recordLayoutBlock(std::string_view name, std::string_view dataType);

} // namespace q7::a2l
