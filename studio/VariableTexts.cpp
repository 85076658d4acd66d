/*
 * Stores texts in blocks that are filled from the front, and typedef chains and leaf shapes in
 * deques, so nothing already handed out moves when more is added. Two hash maps lead from a
 * chain's names or a shape's contents to the kept copy. Shapes compare their chains by address, so
 * a chain has to come from chain() before shape() can recognise equal shapes.
 */
#include "studio/VariableTexts.h"

#include <algorithm>
#include <cstring>

#include "platform/HugePageAllocator.h"

namespace q7::studio {
namespace {

// One shared empty list, so that all empty chains have the same address and compare equal within a
// LeafShape.
const std::vector<std::string>& noNames() {
  static const std::vector<std::string> none;
  return none;
}

// Two huge pages: few blocks for a million names, and little left unused.
constexpr std::size_t kBlockSize = 2 * platform::kHugePageSize;

} // namespace

TypedefChain::TypedefChain() : names_(&noNames()) {}

bool LeafShape::operator==(const LeafShape& other) const {
  return typeIndex == other.typeIndex && isBitField == other.isBitField && size == other.size &&
         bitMask == other.bitMask && &typedefs.names() == &other.typedefs.names() && typeText == other.typeText &&
         a2lType == other.a2lType;
}

const LeafShape& LeafShape::none() {
  static const LeafShape shape;
  return shape;
}

// Never grows, so the texts in it stay in place.
struct VariableTexts::Block {
  explicit Block(std::size_t size) : bytes(static_cast<char*>(platform::allocateHugePages(size))), size(size) {}
  ~Block() { platform::freeHugePages(bytes, size); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* bytes;
  std::size_t size;
  std::size_t used = 0;
};

// Defaulted here, where Block is complete, because destroying a unique_ptr to it needs the full
// type.
VariableTexts::VariableTexts() = default;
VariableTexts::VariableTexts(VariableTexts&&) noexcept = default;
VariableTexts& VariableTexts::operator=(VariableTexts&&) noexcept = default;
VariableTexts::~VariableTexts() = default;

std::string_view VariableTexts::keep(std::string_view text) { return keep(text, {}); }

std::string_view VariableTexts::keep(std::string_view head, std::string_view tail) {
  const std::size_t size = head.size() + tail.size();
  if (size == 0) return {};
  // What is left of the last block is given up when the text does not fit, and a text longer than
  // kBlockSize gets a block of its own size.
  if (blocks_.empty() || blocks_.back()->size - blocks_.back()->used < size)
    blocks_.push_back(std::make_unique<Block>(std::max(kBlockSize, size)));
  Block& block = *blocks_.back();
  char* at = block.bytes + block.used;
  if (!head.empty()) std::memcpy(at, head.data(), head.size());
  if (!tail.empty()) std::memcpy(at + head.size(), tail.data(), tail.size());
  block.used += size;
  return {at, size};
}

TypedefChain VariableTexts::chain(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (last_ && *last_ == names) return TypedefChain(last_);
  std::string key;
  for (const std::string& name : names) {
    key += name;
    // The closing NUL keeps {"ab", "c"} and {"a", "bc"} from sharing a key.
    key += '\0';
  }
  auto found = chainIndex_.find(key);
  if (found == chainIndex_.end()) {
    chains_.push_back(names);
    found = chainIndex_.emplace(std::move(key), &chains_.back()).first;
  }
  last_ = found->second;
  return TypedefChain(last_);
}

// Covers the fields that operator== compares, so equal shapes hash alike.
std::size_t VariableTexts::ShapeHash::operator()(const LeafShape& shape) const {
  std::size_t hash = std::hash<std::string_view>()(shape.typeText);
  const auto mix = [&](std::size_t value) { hash ^= value + 0x9E3779B9u + (hash << 6) + (hash >> 2); };
  mix(static_cast<std::size_t>(shape.typeIndex));
  mix(static_cast<std::size_t>(shape.size));
  mix(static_cast<std::size_t>(shape.bitMask));
  mix(shape.isBitField);
  mix(std::hash<const void*>()(&shape.typedefs.names()));
  mix(std::hash<const void*>()(shape.a2lType));
  return hash;
}

const LeafShape* VariableTexts::shape(const LeafShape& shape) {
  if (const auto found = shapeIndex_.find(shape); found != shapeIndex_.end()) return found->second;
  LeafShape& kept = shapes_.emplace_back(shape);
  // A type text of the chain's stays in the chain; any other is copied.
  if (kept.typedefs.empty() || kept.typeText.data() != kept.typedefs.front().data()) kept.typeText = keep(shape.typeText);
  // The key is copied only after typeText points at kept text; a key made from the argument could
  // outlive the caller's text.
  return shapeIndex_.emplace(kept, &kept).first->second;
}

} // namespace q7::studio
