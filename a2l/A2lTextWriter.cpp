#include "a2l/A2lTextWriter.h"

#include <algorithm>
#include <cstdio>

namespace q7::a2l {

namespace {

// The indentation of a MODULE's members and of the lines inside them.
constexpr std::string_view kMemberIndent = "    ";
constexpr std::string_view kLineIndent = "      ";

class BlockText {
public:
  BlockText(std::string_view keyword, A2lBlockEdges edges) : keyword_(keyword), edges_(edges) {
    if (edges_ == A2lBlockEdges::Whole) text_ += kMemberIndent;
    text_ += "/begin ";
    text_ += keyword_;
    text_ += ' ';
  }
  // Words of the /begin line after the keyword, as they are.
  BlockText& head(std::string_view words) {
    text_ += words;
    text_ += '\n';
    return *this;
  }
  BlockText& line(std::string_view words) {
    text_ += kLineIndent;
    text_ += words;
    text_ += '\n';
    return *this;
  }
  std::string end() {
    text_ += kMemberIndent;
    text_ += "/end ";
    text_ += keyword_;
    if (edges_ == A2lBlockEdges::Whole) text_ += '\n';
    return std::move(text_);
  }

private:
  std::string_view keyword_;
  A2lBlockEdges edges_;
  std::string text_;
};

std::string limits(const A2lObjectText& object) {
  return formatA2lNumber(object.lowerLimit) + " " + formatA2lNumber(object.upperLimit);
}

void optionalLines(BlockText& block, const A2lObjectText& object, bool measurement) {
  if (object.bitMask) block.line("BIT_MASK " + formatA2lHex(*object.bitMask, 2));
  if (object.addressExtension != 0) block.line("ECU_ADDRESS_EXTENSION " + std::to_string(object.addressExtension));
  if (!measurement) return;
  if (object.readWrite) block.line("READ_WRITE");
  if (object.event) {
    block.line("/begin IF_DATA XCP");
    block.line("  /begin DAQ_EVENT FIXED_EVENT_LIST EVENT " + formatA2lHex(*object.event, 4) + " /end DAQ_EVENT");
    block.line("/end IF_DATA");
  }
}

} // namespace

std::string quoteA2lText(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string formatA2lNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string formatA2lHex(std::uint64_t value, unsigned digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(std::min(digits, 21u)),
                static_cast<unsigned long long>(value));
  return text;
}

std::string measurementBlock(const A2lObjectText& object, A2lBlockEdges edges) {
  BlockText block("MEASUREMENT", edges);
  block.head(object.name + " " + object.quotedLongIdentifier);
  block.line(object.dataType + " " + object.conversion + " 0 0 " + limits(object));
  block.line("ECU_ADDRESS " + formatA2lHex(object.address, 8));
  optionalLines(block, object, true);
  return block.end();
}

std::string characteristicBlock(const A2lObjectText& object, A2lBlockEdges edges) {
  BlockText block("CHARACTERISTIC", edges);
  block.head(object.name + " " + object.quotedLongIdentifier);
  block.line("VALUE " + formatA2lHex(object.address, 8) + " " + object.recordLayout + " 0 " + object.conversion + " " +
             limits(object));
  optionalLines(block, object, false);
  return block.end();
}

std::string compuMethodBlock(const A2lCompuMethodText& method, A2lBlockEdges edges) {
  using Type = A2lCompuMethodText::Type;
  const char* type = method.type == Type::TabVerb ? "TAB_VERB" : method.type == Type::Linear ? "LINEAR" : "IDENTICAL";
  BlockText block("COMPU_METHOD", edges);
  block.head(method.name + " " + quoteA2lText(method.longIdentifier) + " " + type + " " + quoteA2lText(method.format) +
             " " + quoteA2lText(method.unit));
  if (method.type == Type::Linear)
    block.line("COEFFS_LINEAR " + formatA2lNumber(method.factor) + " " + formatA2lNumber(method.offset));
  if (method.type == Type::TabVerb) block.line("COMPU_TAB_REF " + method.compuTabRef);
  return block.end();
}

std::string compuVtabBlock(std::string_view name, const std::vector<std::pair<std::int64_t, std::string>>& entries) {
  BlockText block("COMPU_VTAB", A2lBlockEdges::Whole);
  block.head(std::string(name) + " \"\" TAB_VERB " + std::to_string(entries.size()));
  for (const auto& [value, text] : entries) block.line(std::to_string(value) + " " + quoteA2lText(text));
  return block.end();
}

std::string recordLayoutBlock(std::string_view name, std::string_view dataType) {
  BlockText block("RECORD_LAYOUT", A2lBlockEdges::Whole);
  block.head(name);
  block.line("FNC_VALUES 1 " + std::string(dataType) + " COLUMN_DIR DIRECT");
  return block.end();
}

} // namespace q7::a2l
