/*
 * Turns one parsed A2L block into one model record. Each parser walks a ParamCursor over the
 * block's items, and the first missing or mistyped parameter throws ObjectError, so no half-filled
 * record is returned. The index where the cursor stops is then the start of the optional keyword
 * lookups, which keeps a name or other positional value that happens to spell a keyword from being
 * taken for one. Nested blocks are reached through the block's children: IF_DATA for events,
 * AXIS_DESCR for axes.
 */
#include "a2l/ObjectBuilders.h"

#include <array>
#include <utility>

#include "a2l/Numbers.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {

namespace {

// The index of a word is cast straight to DataType, so the order here must match the order of the
// enumerators; a new type has to be added at the same position in both.
constexpr std::array<std::string_view, 11> kDataTypeWords = {
    "UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG",
    "A_UINT64", "A_INT64", "FLOAT16_IEEE", "FLOAT32_IEEE", "FLOAT64_IEEE"};

// Indexed like the data type words: the position becomes the CharacteristicType value, so the two
// orders must stay the same.
constexpr std::array<std::string_view, 8> kCharacteristicTypeWords = {
    "VALUE", "CURVE", "MAP", "CUBOID", "CUBE_4", "CUBE_5", "VAL_BLK", "ASCII"};

CharacteristicType parseCharacteristicType(std::string_view word) {
  for (std::size_t i = 0; i < kCharacteristicTypeWords.size(); ++i) {
    if (kCharacteristicTypeWords[i] == word) return static_cast<CharacteristicType>(i);
  }
  throw ObjectError{"unknown characteristic type '" + std::string(word) + "'"};
}

// MATRIX_DIM: the product of the consecutive numbers after the keyword, a 0
// counting as 1, in 32 bits; 1 when no number follows.
std::optional<std::uint32_t> matrixDim(const Block& block, std::size_t from) {
  // findKeyword gives the index of the item after the keyword, so items[at] below is already the
  // first dimension.
  std::size_t at = block.findKeyword(from, "MATRIX_DIM");
  if (at == Block::npos) return std::nullopt;
  std::uint32_t product = 1;
  // The first item that is not a number, such as the next keyword, ends the list: 8 4 1 and then a
  // keyword gives 32.
  for (; at < block.items.size() && block.items[at].kind == TokenKind::Number; ++at) {
    const auto dimension = lowBits<std::uint32_t>(block.items[at]);
    product *= dimension == 0 ? 1 : dimension;
  }
  return product;
}

// Only the presence of the keyword counts; it may be the last item, since nothing after it is
// read.
bool hasFlag(const Block& block, std::size_t from, std::string_view keyword) {
  return block.findKeyword(from, keyword) != Block::npos;
}

// FNC_VALUES, AXIS_PTS_X and NO_AXIS_PTS_X: a position and a data type. The
// position is the first item's number whatever its kind.
std::optional<LayoutItem> layoutItem(const Block& block, std::size_t from, std::string_view keyword) {
  const std::size_t at = block.findKeyword(from, keyword);
  if (at == Block::npos || at + 1 >= block.items.size()) return std::nullopt;
  // An absent or cut-off entry gives nullopt above, but an unknown type word throws here and so
  // rejects the whole record layout.
  return LayoutItem{lowBits<std::uint16_t>(block.items[at].number), parseDataType(block.items[at + 1].text)};
}

// An ObjectError thrown here passes through parseCharacteristic, so one faulty axis rejects the
// whole characteristic.
AxisDescr parseAxisDescr(const Block& block) {
  ParamCursor cursor{&block};
  AxisDescr axis;
  axis.attribute = cursor.nextWord("attribute");
  axis.inputQuantity = cursor.nextWord("input quantity");
  axis.conversion = cursor.nextWord("conversion");
  axis.maxAxisPoints = static_cast<std::uint16_t>(cursor.nextCount("max axis points"));
  axis.lowerLimit = cursor.nextNumber("lower limit");
  axis.upperLimit = cursor.nextNumber("upper limit");
  axis.axisPtsRef = block.textAfter(cursor.next, "AXIS_PTS_REF");
  return axis;
}

} // namespace

// Reads the block directly instead of through a ParamCursor, so it cannot throw ObjectError itself
// and also works for a block with no items, whose name then stays at its default.
SkippedBlock skippedBlock(const Block& block, std::string reason) {
  SkippedBlock skipped;
  skipped.keyword = block.name;
  if (!block.items.empty()) skipped.name = block.items.front().text;
  skipped.line = block.line;
  skipped.begin = block.sourceBegin;
  skipped.reason = std::move(reason);
  return skipped;
}

// The items are tested for emptiness first because front() on an empty list is undefined.
bool isIfDataXcp(const Block& block) {
  if (block.name != "IF_DATA" || block.items.empty()) return false;
  const std::string_view protocol = block.items.front().text;
  return protocol == "XCP" || protocol == "XCPplus";
}

// The match is exact and case-sensitive, so "ubyte" is rejected. Measurements and record layout
// entries both get their type here.
DataType parseDataType(std::string_view word) {
  for (std::size_t i = 0; i < kDataTypeWords.size(); ++i) {
    if (kDataTypeWords[i] == word) return static_cast<DataType>(i);
  }
  throw ObjectError{"unknown data type '" + std::string(word) + "'"};
}

Measurement parseMeasurement(const Block& block) {
  ParamCursor cursor{&block};
  Measurement m;
  m.name = cursor.nextWord("name");
  m.longIdentifier = cursor.nextString("long identifier");
  m.dataType = parseDataType(cursor.nextWord("data type"));
  m.conversion = cursor.nextWord("conversion");
  // Resolution and accuracy are not kept, but they must still be read: the calls move the cursor
  // on to the limits and reject a block that lacks them.
  cursor.nextNumber("resolution");
  cursor.nextNumber("accuracy");
  m.lowerLimit = cursor.nextNumber("lower limit");
  m.upperLimit = cursor.nextNumber("upper limit");

  // Must be taken after the last positional read, as every optional lookup below starts from it.
  const std::size_t from = cursor.next;
  // Without a number here ecuAddress stays empty, and resolveSignal later refuses the measurement;
  // the record itself is still valid.
  if (const Token* address = block.numberTokenAfter(from, "ECU_ADDRESS")) {
    m.ecuAddress = lowBits<std::uint32_t>(*address);
  }
  if (const Token* extension = block.numberTokenAfter(from, "ECU_ADDRESS_EXTENSION")) {
    m.addressExtension = lowBits<std::uint8_t>(*extension);
  }
  if (const Token* mask = block.numberTokenAfter(from, "BIT_MASK")) m.bitMask = toUint64(*mask);
  m.byteOrder = cursor.byteOrder();
  if (const Token* size = block.numberTokenAfter(from, "ARRAY_SIZE")) m.arraySize = lowBits<std::uint32_t>(*size);
  // Comes after ARRAY_SIZE on purpose of order: when both are present, MATRIX_DIM replaces the
  // earlier value.
  if (const auto dims = matrixDim(block, from)) m.arraySize = *dims;
  m.displayIdentifier = block.textAfter(from, "DISPLAY_IDENTIFIER");
  m.format = block.textAfter(from, "FORMAT");
  m.physUnit = block.textAfter(from, "PHYS_UNIT");
  m.readWrite = hasFlag(block, from, "READ_WRITE");

  // Each XCP child is given the same event list; IF_DATA of other protocols is passed over.
  for (const Block& child : block.children) {
    if (isIfDataXcp(child)) child.collectEvents(m.events);
  }
  return m;
}

Characteristic parseCharacteristic(const Block& block) {
  ParamCursor cursor{&block};
  Characteristic c;
  c.name = cursor.nextWord("name");
  c.longIdentifier = cursor.nextString("long identifier");
  c.type = parseCharacteristicType(cursor.nextWord("type"));
  // Unlike a measurement's ECU_ADDRESS, the address is positional here, so a missing one rejects
  // the object.
  c.address = cursor.nextAddress("address");
  // Kept as a name only. Whether such a record layout exists is checked in resolveSignal, so the
  // order of blocks in the source does not matter here.
  c.deposit = cursor.nextWord("deposit");
  c.maxDiff = cursor.nextNumber("max diff");
  c.conversion = cursor.nextWord("conversion");
  c.lowerLimit = cursor.nextNumber("lower limit");
  c.upperLimit = cursor.nextNumber("upper limit");

  const std::size_t from = cursor.next;
  if (const Token* extension = block.numberTokenAfter(from, "ECU_ADDRESS_EXTENSION")) {
    c.addressExtension = lowBits<std::uint8_t>(*extension);
  }
  if (const Token* mask = block.numberTokenAfter(from, "BIT_MASK")) c.bitMask = toUint64(*mask);
  c.byteOrder = cursor.byteOrder();
  // Both limits must be numbers; with only one of them, extendedLimits stays empty instead of
  // being half set.
  if (const std::size_t at = block.findKeyword(from, "EXTENDED_LIMITS");
      at != Block::npos && at + 1 < block.items.size() && block.items[at].kind == TokenKind::Number &&
      block.items[at + 1].kind == TokenKind::Number) {
    c.extendedLimits = std::pair{block.items[at].number, block.items[at + 1].number};
  }
  if (const Token* number = block.numberTokenAfter(from, "NUMBER")) c.number = lowBits<std::uint32_t>(*number);
  // MATRIX_DIM wins over NUMBER, as it does over ARRAY_SIZE for measurements.
  if (const auto dims = matrixDim(block, from)) c.number = *dims;
  c.displayIdentifier = block.textAfter(from, "DISPLAY_IDENTIFIER");
  c.format = block.textAfter(from, "FORMAT");
  c.physUnit = block.textAfter(from, "PHYS_UNIT");
  c.stepSize = block.numberAfter(from, "STEP_SIZE");
  c.readOnly = hasFlag(block, from, "READ_ONLY");

  // Axes are appended in the order of the child blocks, so the index in axisDescrs follows the
  // source.
  for (const Block& child : block.children) {
    if (child.name == "AXIS_DESCR") c.axisDescrs.push_back(parseAxisDescr(child));
  }
  return c;
}

AxisPts parseAxisPts(const Block& block) {
  ParamCursor cursor{&block};
  AxisPts a;
  a.name = cursor.nextWord("name");
  a.longIdentifier = cursor.nextString("long identifier");
  a.address = cursor.nextAddress("address");
  a.inputQuantity = cursor.nextWord("input quantity");
  a.deposit = cursor.nextWord("deposit");
  // Read only to move the cursor past it and to check that it is a number.
  cursor.nextNumber("max diff");
  a.conversion = cursor.nextWord("conversion");
  a.maxAxisPoints = static_cast<std::uint16_t>(cursor.nextCount("max axis points"));
  a.lowerLimit = cursor.nextNumber("lower limit");
  a.upperLimit = cursor.nextNumber("upper limit");
  if (const Token* extension = block.numberTokenAfter(cursor.next, "ECU_ADDRESS_EXTENSION")) {
    a.addressExtension = lowBits<std::uint8_t>(*extension);
  }
  return a;
}

RecordLayout parseRecordLayout(const Block& block) {
  ParamCursor cursor{&block};
  RecordLayout layout;
  layout.name = cursor.nextWord("name");
  const std::size_t from = cursor.next;
  layout.fncValues = layoutItem(block, from, "FNC_VALUES");
  if (layout.fncValues) {
    // The +2 skips the position and the data type. For the items name, FNC_VALUES, 1, SWORD,
    // ROW_DIR the lookup gives 2 and the mode is item 4. The keyword is known to exist here
    // because layoutItem has just found it, so npos cannot enter the sum.
    const std::size_t mode = block.findKeyword(from, "FNC_VALUES") + 2;
    if (mode < block.items.size()) layout.fncValuesIndexMode = block.items[mode].text;
  }
  layout.axisPtsX = layoutItem(block, from, "AXIS_PTS_X");
  layout.noAxisPtsX = layoutItem(block, from, "NO_AXIS_PTS_X");
  if (const Token* fixed = block.numberTokenAfter(from, "FIX_NO_AXIS_PTS_X")) {
    layout.fixNoAxisPtsX = lowBits<std::uint16_t>(*fixed);
  }
  return layout;
}

} // namespace q7::a2l
