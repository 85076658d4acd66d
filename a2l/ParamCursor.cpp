#include "a2l/ParamCursor.h"

#include <cmath>
#include <utility>

#include "a2l/Numbers.h"

namespace q7::a2l {

namespace {

[[noreturn]] void reject(std::string reason) { throw ObjectError{std::move(reason)}; }

bool isNonNegativeInteger(double value) { return value >= 0 && std::trunc(value) == value; }

} // namespace

const Token& ParamCursor::take(std::string_view what) {
  if (next >= block->items.size()) reject("missing " + std::string(what));
  return block->items[next++];
}

const Token& ParamCursor::takeNumber(std::string_view what) {
  const Token& token = take(what);
  if (token.kind != TokenKind::Number) {
    reject(std::string(what) + " must be a number, got '" + std::string(token.text) + "'");
  }
  return token;
}

std::string ParamCursor::nextString(std::string_view what) {
  const Token& token = take(what);
  if (token.kind != TokenKind::String) reject(std::string(what) + " must be a string");
  return unescape(token.text);
}

std::string ParamCursor::nextWord(std::string_view what) {
  const Token& token = take(what);
  if (token.kind == TokenKind::String) reject(std::string(what) + " must not be a string");
  return std::string(token.text);
}

double ParamCursor::nextNumber(std::string_view what) { return takeNumber(what).number; }

std::int32_t ParamCursor::nextCount(std::string_view what) {
  const double value = nextNumber(what);
  if (!isNonNegativeInteger(value)) reject(std::string(what) + " must be a non-negative integer");
  // Beyond the 32-bit range the count saturates: a count read item by item
  // then runs out of items instead of wrapping to a small or negative one.
  if (value >= 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(value);
}

std::int32_t ParamCursor::nextUnsigned(std::string_view what) { return nextCount(what); }

std::uint32_t ParamCursor::nextAddress(std::string_view what) {
  const Token& token = takeNumber(what);
  if (!isNonNegativeInteger(token.number)) reject(std::string(what) + " must be a non-negative integer");
  return lowBits<std::uint32_t>(token);
}

std::optional<ByteOrder> ParamCursor::byteOrder() const {
  const std::size_t at = block->findKeyword(next, "BYTE_ORDER");
  if (at >= block->items.size()) return std::nullopt;
  const std::string_view value = block->items[at].text;
  // The deprecated BIG_ENDIAN and LITTLE_ENDIAN stand for MSB_LAST and
  // MSB_FIRST respectively, as the ASAP2 standard defines them.
  if (value == "MSB_LAST" || value == "BIG_ENDIAN") return ByteOrder::MsbLast;
  if (value == "MSB_FIRST" || value == "LITTLE_ENDIAN") return ByteOrder::MsbFirst;
  return std::nullopt;
}

} // namespace q7::a2l
