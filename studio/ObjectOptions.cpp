/*
 * Reads the optional size and byte order parameters of one A2L object block and decides whether
 * the object still describes an ELF variable as a whole. readObjectOptions lexes the block's own
 * stretch of the text. objectShape joins those options with the element type, which comes from the
 * block for a measurement and from the RECORD_LAYOUT for a characteristic. wholeVariableFit then
 * compares that shape with the type in the debug info. Nothing is kept between calls, and a shape
 * with `known` false holds only its defaults, so test it before using the fit.
 */
#include "studio/ObjectOptions.h"

#include "a2l/DataType.h"
#include "a2l/Lexer.h"
#include "elf/A2lNames.h"

namespace q7::studio {

namespace {

// The fixed parameters of a block before its optional ones.
std::size_t fixedParameters(a2l::A2lObjectKind kind) {
  switch (kind) {
  case a2l::A2lObjectKind::Measurement: return 8;    // name ... upper limit
  case a2l::A2lObjectKind::Characteristic: return 9; // name ... upper limit
  case a2l::A2lObjectKind::AxisPts: return 11;
  }
  return 0;
}

// A number that is no exact integer counts as 0, so a malformed size makes the object cover no
// elements instead of passing for a single one.
std::uint64_t count(const a2l::Token& token) {
  const std::optional<std::uint64_t> exact = token.exactInteger();
  return exact ? *exact : 0;
}

// The result points into a static table, so it stays valid after the call; a name outside the
// table gives null, which objectShape turns into an unknown shape.
const a2l::DataType* dataTypeNamed(std::string_view name) {
  static const a2l::DataType kTypes[] = {
      a2l::DataType::UBYTE,    a2l::DataType::SBYTE,        a2l::DataType::UWORD,        a2l::DataType::SWORD,
      a2l::DataType::ULONG,    a2l::DataType::SLONG,        a2l::DataType::A_UINT64,     a2l::DataType::A_INT64,
      a2l::DataType::FLOAT16_IEEE, a2l::DataType::FLOAT32_IEEE, a2l::DataType::FLOAT64_IEEE};
  for (const a2l::DataType& type : kTypes)
    if (name == a2l::dataTypeName(type)) return &type;
  return nullptr;
}

} // namespace

const char* byteOrderName(a2l::ByteOrder order) { return order == a2l::ByteOrder::MsbFirst ? "MSB_FIRST" : "MSB_LAST"; }

std::uint64_t ObjectOptions::elements() const {
  // Dimensions win over the other two: 4 and 4 give 16 even if NUMBER says 20.
  if (!matrixDim.empty()) {
    std::uint64_t product = 1;
    for (const std::uint64_t n : matrixDim) product *= n;
    return product;
  }
  if (number) return *number;
  if (arraySize) return *arraySize;
  return 1;
}

ObjectOptions readObjectOptions(std::string_view text, const a2l::A2lObjectEntry& entry) {
  ObjectOptions options;
  // substr throws when its start lies past the end of the text, so a stale entry has to leave
  // here.
  if (entry.blockBegin >= text.size()) return options;
  a2l::Lexer lexer{text.substr(entry.blockBegin, entry.blockLength)};
  a2l::Lexeme lexeme;
  Error error;
  // This consumes the object's own opening, so depth 0 below means the object's own level.
  if (!a2l::nextLexeme(lexer, lexeme, error) || lexeme.kind != a2l::LexemeKind::Begin) return options;
  const std::size_t fixed = fixedParameters(entry.kind);
  std::size_t items = 0;
  int depth = 0;
  // The keyword whose numbers are being read, if any.
  enum class Reading { nothing, matrixDim, number, arraySize, byteOrder } reading = Reading::nothing;
  while (a2l::nextLexeme(lexer, lexeme, error) && lexeme.kind != a2l::LexemeKind::EndOfText) {
    if (lexeme.kind == a2l::LexemeKind::Begin) {
      ++depth;
      reading = Reading::nothing;
      continue;
    }
    if (lexeme.kind == a2l::LexemeKind::End) {
      // The test sees the depth before the decrement: at 0 this End closes the object itself,
      // otherwise it closes an inner block and brings the depth back down.
      if (depth-- == 0) break;
      continue;
    }
    // The order of the two tests matters: tokens inside inner blocks must not be counted as fixed
    // parameters. For a measurement, items 0 to 7 are skipped and the ninth token is the first one
    // looked at.
    if (depth != 0 || items++ < fixed) continue;
    const a2l::Token& token = lexeme.token;
    if (token.kind == a2l::TokenKind::Number) {
      switch (reading) {
      case Reading::matrixDim: options.matrixDim.push_back(count(token)); break;
      case Reading::number: options.number = count(token); break;
      case Reading::arraySize: options.arraySize = count(token); break;
      default: break;
      }
      // MATRIX_DIM takes as many numbers as follow it, while the others take one and ignore
      // further ones.
      if (reading != Reading::matrixDim) reading = Reading::nothing;
      continue;
    }
    // The byte order's value is itself a word, so it must be taken before the keyword test below,
    // which would drop it and reset `reading`.
    if (reading == Reading::byteOrder && token.kind == a2l::TokenKind::Word) {
      options.byteOrder = std::string(token.text);
      reading = Reading::nothing;
      continue;
    }
    reading = token.isKeyword("MATRIX_DIM")   ? Reading::matrixDim
              : token.isKeyword("NUMBER")     ? Reading::number
              : token.isKeyword("ARRAY_SIZE") ? Reading::arraySize
              : token.isKeyword("BYTE_ORDER") ? Reading::byteOrder
                                              : Reading::nothing;
  }
  // ASAP2 1.6 writes three dimensions always, the unused ones as 1.
  while (options.matrixDim.size() > 1 && options.matrixDim.back() == 1) options.matrixDim.pop_back();
  // By now 8 1 1 has become 8, and 1 1 1 has become a single 1: the first dimension is never
  // dropped, so elements() still prefers the list over NUMBER.
  return options;
}

ObjectShape objectShape(std::string_view text, const a2l::A2lObjectEntry& entry, const a2l::Module* module) {
  ObjectShape shape;
  const a2l::DataType* type = nullptr;
  std::string kind;
  if (entry.kind == a2l::A2lObjectKind::Measurement) {
    type = dataTypeNamed(entry.dataType(text));
    kind = "MEASUREMENT";
  } else if (entry.kind == a2l::A2lObjectKind::Characteristic && module) {
    kind = std::string(entry.characteristicType(text));
    if (kind != "VALUE" && kind != "VAL_BLK" && kind != "ASCII") return shape;
    // For a characteristic the entry's data type is the name of a record layout, whose function
    // values hold the element type. Without a module or a matching layout, `type` stays null and
    // the shape unknown.
    const a2l::RecordLayout* layout = module->findRecordLayout(entry.dataType(text));
    if (layout && layout->fncValues) type = &layout->fncValues->dataType;
  }
  if (!type) return shape;
  const ObjectOptions options = readObjectOptions(text, entry);
  shape.known = true;
  shape.elementType = a2l::dataTypeName(*type);
  shape.elements = kind == "VALUE" ? 1 : options.elements();
  shape.bytes = shape.elements * a2l::dataTypeSize(*type);
  shape.bytesOnly = kind == "ASCII";
  shape.text = kind + " " + shape.elementType;
  if (kind != "VALUE" && options.matrixDim.size() > 1) {
    std::string dims;
    for (const std::uint64_t n : options.matrixDim) dims += (dims.empty() ? "" : "x") + std::to_string(n);
    shape.text += " " + dims;
  } else if (kind != "VALUE" && shape.elements != 1) {
    shape.text += " " + std::to_string(shape.elements);
  }
  return shape;
}

WholeFit wholeVariableFit(const ObjectShape& shape, const elf::DebugInfo& info, std::int32_t type) {
  WholeFit fit;
  const std::int32_t resolved = info.resolveType(type);
  fit.elfType = elf::typeName(info, resolved);
  const std::uint64_t bytes = info.typeSize(type);
  // The element type under all dimensions, and their product.
  std::int32_t element = resolved;
  std::uint64_t elements = 1;
  // The depth limit and the index test end the walk on circular or invalid type references. An
  // array of 4 whose elements are arrays of 4 gives 16 elements.
  for (int depth = 0; depth < 64 && element >= 0 && static_cast<std::size_t>(element) < info.types.size(); ++depth) {
    const elf::TypeInfo& t = info.types[static_cast<std::size_t>(element)];
    if (t.kind != elf::TypeKind::array) break;
    for (const std::uint64_t n : t.dimensions) elements *= n;
    element = info.resolveType(t.refType);
  }
  const elf::TypeInfo* elementInfo =
      element >= 0 && static_cast<std::size_t>(element) < info.types.size() ? &info.types[static_cast<std::size_t>(element)] : nullptr;
  const elf2a2l::A2lDataType* elementType = elementInfo ? elf2a2l::a2lDataTypeOf(*elementInfo, info.typeSize(element)) : nullptr;
  if (shape.bytesOnly) {
    fit.fits = shape.bytes == bytes;
  } else if (elementType) {
    // Only the product of the dimensions is compared, so an object of 2x8 fits a variable of
    // [4][4].
    fit.fits = shape.elements == elements && elf2a2l::sameDataType(shape.elementType, elementType->keyword, elementInfo);
  } else {
    // A structure or union seen as a block of values: its bytes are what
    // can be compared. Elements of no A2L form cannot be described at all.
    const bool aggregate = elementInfo && (elementInfo->kind == elf::TypeKind::structure ||
                                           elementInfo->kind == elf::TypeKind::unionType);
    fit.fits = aggregate && shape.bytes == bytes;
  }
  return fit;
}

} // namespace q7::studio
