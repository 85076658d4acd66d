#pragma once

// Loading an A2L file into the model. Only a file that cannot be opened, a
// broken block structure and a file without PROJECT or MODULE fail; an object
// that cannot be read is left out with a warning in A2lFile::warnings.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a2l/BlockTree.h"
#include "a2l/Model.h"
#include "platform/Result.h"

namespace q7::a2l {

// Reads the whole file and parses it; parse errors are prefixed with the
// file name and ": ".
Result<A2lFile> load(const std::filesystem::path& path);

// The result copies every text it keeps, so the caller may free `text` after.
Result<A2lFile> parse(std::string_view text);

// Shown each block right after its /end, before the reader keeps or drops it.
using ClosedBlockObserver = std::function<void(std::span<Block* const> parents, const Block& block)>;

// How parse reads a text for a caller that reads its blocks too.
struct ParseOptions {
  // Sees every block, so one reading of a text serves another reader of its
  // blocks (the object index).
  ClosedBlockObserver observe;
  // Off: measurements, characteristics and axis points are read and checked,
  // warnings included, but not kept in the model, for a caller that holds
  // what it needs of them itself.
  bool keepObjects = true;
  // When given, receives the offset of the "/begin" of every object the
  // reader took (kept or not), in the order it took them.
  std::vector<std::uint64_t>* objectsRead = nullptr;
  // What the errors call the text: empty for "A2L" ("A2L line 3: ..."), or
  // the name of the file, which the caller knows ("ecu.a2l: line 3: ...").
  std::string_view source;
};
Result<A2lFile> parse(std::string_view text, const ParseOptions& options);

} // namespace q7::a2l
