#include "studio/VariableTexts.h"

#include <algorithm>
#include <cstring>

#include "platform/HugePageAllocator.h"

namespace q7::studio {
namespace {

const std::vector<std::string>& noNames() {
  static const std::vector<std::string> none;
  return none;
}

// Two huge pages: few blocks for a million names, and little left unused.
constexpr std::size_t kBlockSize = 2 * platform::kHugePageSize;

} // namespace

TypedefChain::TypedefChain() : names_(&noNames()) {}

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

VariableTexts::VariableTexts() = default;
VariableTexts::VariableTexts(VariableTexts&&) noexcept = default;
VariableTexts& VariableTexts::operator=(VariableTexts&&) noexcept = default;
VariableTexts::~VariableTexts() = default;

std::string_view VariableTexts::keep(std::string_view text) {
  if (text.empty()) return {};
  if (blocks_.empty() || blocks_.back()->size - blocks_.back()->used < text.size())
    blocks_.push_back(std::make_unique<Block>(std::max(kBlockSize, text.size())));
  Block& block = *blocks_.back();
  char* at = block.bytes + block.used;
  std::memcpy(at, text.data(), text.size());
  block.used += text.size();
  return {at, text.size()};
}

TypedefChain VariableTexts::chain(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (last_ && *last_ == names) return TypedefChain(last_);
  std::string key;
  for (const std::string& name : names) {
    key += name;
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

} // namespace q7::studio
