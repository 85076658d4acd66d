/*
 * Builds A2L blocks as text in memory. Each block writer drives a BlockText: its constructor
 * writes the "/begin" and the keyword, head finishes that line, line adds the lines inside, and
 * end closes the block, a sequence the writer itself must keep. The two append functions write
 * onto the caller's string, and the functions that return a string run on a fresh one through
 * blockText. Only what passes through quoteA2lText is escaped; names, keywords and references go
 * in as given.
 */
#include "a2l/A2lTextWriter.h"

#include <algorithm>
#include <cmath>

#include "platform/NumberFormat.h"

namespace q7::a2l {

namespace {

// The indentation of a MODULE's members and of the lines inside them.
constexpr std::string_view kMemberIndent = "    ";
constexpr std::string_view kLineIndent = "      ";

// Appends one block to a text that may hold others before it, so that a
// writer of many blocks builds them in place.
class BlockText {
public:
  // Keeps a reference to the text and a view of the keyword, so both must outlive this object. A
  // bare block gets no indentation here because its caller has already placed the start.
  BlockText(std::string& text, std::string_view keyword, A2lBlockEdges edges)
      : text_(text), keyword_(keyword), edges_(edges) {
    if (edges_ == A2lBlockEdges::Whole) text_ += kMemberIndent;
    text_ += "/begin ";
    text_ += keyword_;
    text_ += ' ';
  }
  // Words of the /begin line after the keyword, as they are.
  template <class... Words>
  BlockText& head(const Words&... words) {
    ((text_ += words), ...);
    text_ += '\n';
    return *this;
  }
  template <class... Words>
  BlockText& line(const Words&... words) {
    // Bare blocks indent their inner lines too, so they line up when put at the place of a MODULE
    // member.
    text_ += kLineIndent;
    ((text_ += words), ...);
    text_ += '\n';
    return *this;
  }
  // The "/end" stands on a line of its own and is indented for both kinds of edges; a bare block
  // leaves out only the line feed after it.
  void end() {
    text_ += kMemberIndent;
    text_ += "/end ";
    text_ += keyword_;
    if (edges_ == A2lBlockEdges::Whole) text_ += '\n';
  }

private:
  std::string& text_;
  std::string_view keyword_;
  A2lBlockEdges edges_;
};

// A block of its own.
template <class Write>
std::string blockText(Write write) {
  std::string text;
  write(text);
  return text;
}


// For a characteristic the function stops after the first two lines, so readWrite and event have
// no effect there.
void optionalLines(BlockText& block, const A2lObjectText& object, bool measurement) {
  // The test is whether a mask is set, not its value: a mask of 0 is still written, as 0x00, and
  // 15 becomes 0x0F.
  if (object.bitMask) block.line("BIT_MASK ", formatA2lHex(*object.bitMask, 2));
  if (object.addressExtension != 0) block.line("ECU_ADDRESS_EXTENSION ", std::to_string(object.addressExtension));
  if (!measurement) return;
  if (object.readWrite) block.line("READ_WRITE");
  if (object.event) {
    block.line("/begin IF_DATA XCP");
    block.line("  /begin DAQ_EVENT FIXED_EVENT_LIST EVENT ", formatA2lHex(*object.event, 4), " /end DAQ_EVENT");
    block.line("/end IF_DATA");
  }
}

} // namespace

std::string quoteA2lText(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (const char c : text) {
    // The text a"b becomes "a\"b". Other characters, line feeds included, pass unchanged.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string formatA2lNumber(double value) {
  char text[platform::kGeneralChars];
  char* end = platform::formatGeneral(text, text + sizeof text, value, 10);
  // A null end from the formatter gives an empty string.
  return std::string(text, end ? end : text);
}

std::string formatA2lLimit(double value, std::string_view rawDataType) {
  // The keyword must match exactly; any other spelling is treated as not an integer type and gets
  // ten digits.
  const bool isInteger = rawDataType == "UBYTE" || rawDataType == "SBYTE" || rawDataType == "UWORD" ||
                         rawDataType == "SWORD" || rawDataType == "ULONG" || rawDataType == "SLONG" ||
                         rawDataType == "A_UINT64" || rawDataType == "A_INT64";
  // An infinity equals its own trunc, so isfinite is what keeps it away from the integer casts
  // below.
  if (!isInteger || !std::isfinite(value) || value != std::trunc(value)) return formatA2lNumber(value);
  // 2^64 and 2^63 are the doubles nearest the largest values of the 64-bit
  // types, which a double cannot hold.
  if (rawDataType == "A_UINT64") {
    // Casting a double outside the target's range is undefined, so both ends are handled before
    // the cast. The literal rounds to 2^64; the next double below it is 2^64 - 2048, which still
    // fits.
    if (value >= 18446744073709551615.0) return "18446744073709551615";
    return std::to_string(value <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(value));
  }
  // The signed 64-bit range serves the other integer types as well. With 2^40 - 1 the cast gives
  // 1099511627775, where ten digits would give 1.099511628e+12.
  if (value >= 9223372036854775807.0) return "9223372036854775807";
  if (value <= -9223372036854775808.0) return "-9223372036854775808";
  return std::to_string(static_cast<std::int64_t>(value));
}

std::string formatA2lHex(std::uint64_t value, unsigned digits) {
  // A 64-bit value has at most 16 hex digits, so the buffer cannot overflow; this bound also caps
  // the zero padding.
  constexpr unsigned kMaxDigits = 21;
  char reversed[kMaxDigits];
  unsigned count = 0;
  // Digits come out lowest first, and the do loop gives 0 one digit. For 0x1A3 with 4 digits the
  // buffer holds 3, A, 1, one zero is padded, and the result is 0x01A3.
  do {
    reversed[count++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text = "0x";
  // The comparison comes before the subtraction because the unsigned difference would wrap when
  // the value has more digits than asked for, as 0x1234 with 2 digits does.
  text.append(std::min(digits, kMaxDigits) > count ? std::min(digits, kMaxDigits) - count : 0, '0');
  while (count > 0) text += reversed[--count];
  return text;
}

void appendMeasurementBlock(std::string& text, const A2lObjectText& object, A2lBlockEdges edges) {
  BlockText block(text, "MEASUREMENT", edges);
  block.head(object.name, " ", object.quotedLongIdentifier);
  // The two zeros fill the resolution and accuracy, which A2L expects by position before the
  // limits.
  block.line(object.dataType, " ", object.conversion, " 0 0 ", formatA2lLimit(object.lowerLimit, object.rawLimitType),
             " ", formatA2lLimit(object.upperLimit, object.rawLimitType));
  block.line("ECU_ADDRESS ", formatA2lHex(object.address, 8));
  optionalLines(block, object, true);
  block.end();
}

void appendCharacteristicBlock(std::string& text, const A2lObjectText& object, A2lBlockEdges edges) {
  BlockText block(text, "CHARACTERISTIC", edges);
  block.head(object.name, " ", object.quotedLongIdentifier);
  // These parameters are positional: the address follows the type directly, with no ECU_ADDRESS
  // keyword, and the 0 before the conversion is the maximum difference.
  block.line("VALUE ", formatA2lHex(object.address, 8), " ", object.recordLayout, " 0 ", object.conversion, " ",
             formatA2lLimit(object.lowerLimit, object.rawLimitType), " ",
             formatA2lLimit(object.upperLimit, object.rawLimitType));
  optionalLines(block, object, false);
  block.end();
}

std::string measurementBlock(const A2lObjectText& object, A2lBlockEdges edges) {
  return blockText([&](std::string& text) { appendMeasurementBlock(text, object, edges); });
}

std::string characteristicBlock(const A2lObjectText& object, A2lBlockEdges edges) {
  return blockText([&](std::string& text) { appendCharacteristicBlock(text, object, edges); });
}

std::string compuMethodBlock(const A2lCompuMethodText& method, A2lBlockEdges edges) {
  using Type = A2lCompuMethodText::Type;
  const char* type = method.type == Type::TabVerb ? "TAB_VERB" : method.type == Type::Linear ? "LINEAR" : "IDENTICAL";
  return blockText([&](std::string& text) {
    BlockText block(text, "COMPU_METHOD", edges);
    block.head(method.name, " ", quoteA2lText(method.longIdentifier), " ", type, " ", quoteA2lText(method.format), " ",
               quoteA2lText(method.unit));
    // Physical = factor * raw + offset: with factor 0.5 and offset -40, raw 100 means 10. The
    // other types ignore both numbers.
    if (method.type == Type::Linear)
      block.line("COEFFS_LINEAR ", formatA2lNumber(method.factor), " ", formatA2lNumber(method.offset));
    if (method.type == Type::TabVerb) block.line("COMPU_TAB_REF ", method.compuTabRef);
    block.end();
  });
}

std::string compuVtabBlock(std::string_view name, const std::vector<std::pair<std::int64_t, std::string>>& entries) {
  return blockText([&](std::string& text) {
    BlockText block(text, "COMPU_VTAB", A2lBlockEdges::Whole);
    // The count must match the lines that follow, so it is taken from the same list; no entries
    // give 0 and no lines.
    block.head(name, " \"\" TAB_VERB ", std::to_string(entries.size()));
    for (const auto& [value, entryText] : entries) block.line(std::to_string(value), " ", quoteA2lText(entryText));
    block.end();
  });
}

std::string recordLayoutBlock(std::string_view name, std::string_view dataType) {
  return blockText([&](std::string& text) {
    BlockText block(text, "RECORD_LAYOUT", A2lBlockEdges::Whole);
    block.head(name);
    block.line("FNC_VALUES 1 ", dataType, " COLUMN_DIR DIRECT");
    block.end();
  });
}

} // namespace q7::a2l
