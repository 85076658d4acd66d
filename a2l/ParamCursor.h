#pragma once

// Reading the positional parameters of one A2L object block, in order. A
// missing parameter or one of the wrong kind throws ObjectError, which the
// module reader catches per object: the object is skipped with a warning.
// This header belongs to the reader's own files; nothing else catches or
// throws ObjectError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "a2l/BlockTree.h"
#include "a2l/DataType.h"

namespace q7::a2l {

// The reason one object is rejected. Deliberately not a std::exception: only
// the reader's per-object handler catches it.
struct ObjectError {
  std::string reason;
};

struct ParamCursor {
  const Block* block = nullptr;
  std::size_t next = 0; // index of the next positional parameter among the items

  std::string nextString(std::string_view what);  // a String, unescaped
  std::string nextWord(std::string_view what);    // anything but a String, as written
  double nextNumber(std::string_view what);
  std::int32_t nextCount(std::string_view what);  // a non-negative integer
  std::int32_t nextUnsigned(std::string_view what);
  // A non-negative integer kept as its low 32 bits, exact also beyond 2^53.
  std::uint32_t nextAddress(std::string_view what);
  // BYTE_ORDER from the cursor's position on; the cursor does not move.
  std::optional<ByteOrder> byteOrder() const;

private:
  const Token& take(std::string_view what);
  const Token& takeNumber(std::string_view what);
};

} // namespace q7::a2l
