#include "elf/ScalarVariable.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

namespace q7::elf {
namespace {

constexpr int kMaxFlattenDepth = 16;
constexpr int kMaxTypedefLinks = 64;

bool passes(const TypeInfo& type) { return type.kind == TypeKind::typedefType || type.kind == TypeKind::qualified; }

} // namespace

namespace {

// The walk behind DebugInfo::flatten. The path of the current node lives in
// one buffer that grows and shrinks with the walk, so only the leaves
// themselves allocate.
struct Flattener {
  const DebugInfo& info;
  std::uint64_t maxElements;
  std::vector<ScalarVariable>& out;
  std::vector<std::string>* warnings;
  std::string path;

  // DebugInfo::typedefChain, written straight into the leaf at its size: a
  // chain shared through a list of its own would cost an allocation more.
  void typedefChainInto(std::int32_t declared, std::vector<std::string>& chain) const {
    std::size_t names = 0;
    info.forEachTypedef(declared, [&](const std::string&) { ++names; });
    if (names == 0) return;
    chain.reserve(names);
    info.forEachTypedef(declared, [&](const std::string& name) { chain.push_back(name); });
  }
  std::uint64_t leafCount(std::int32_t type, int depth) const;
  void appendIndex(std::span<const std::uint64_t> index) {
    for (std::uint64_t i : index) {
      char digits[24];
      digits[0] = '[';
      char* end = std::to_chars(digits + 1, digits + sizeof digits - 1, i).ptr;
      *end++ = ']';
      path.append(digits, end);
    }
  }
  // Appends the leaves out[first, first + count) again, named with the
  // current path in place of their first `suffixAt` characters and moved by
  // `offset` bytes. The room is made first, so the leaves copied from stay
  // where they are.
  void repeatElement(std::size_t first, std::size_t count, std::size_t suffixAt, std::uint64_t offset) {
    if (out.capacity() - out.size() < count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
    const std::size_t length = path.size();
    for (std::size_t j = first; j < first + count; ++j) {
      const ScalarVariable& model = out[j];
      path.append(model.name, suffixAt);
      out.push_back({path, model.address + offset, model.type, model.size, model.bitMask, model.isBitField, model.typedefs});
      path.resize(length);
    }
  }
  void walk(std::uint64_t address, std::int32_t type, int depth);
  // A member that has no place an A2L object could name, with the warning
  // that says why (under the current path).
  void leaveOut(const TypeMember& member) {
    if (!warnings) return;
    if (member.placement == MemberPlacement::noStorageUnit) {
      warnings->push_back(path + ": bit-field of " + std::to_string(member.bitSize) +
                          " bits left out: no unit of 1, 2, 4 or 8 bytes inside its structure holds all of it");
    } else if (member.name.empty()) {
      warnings->push_back(path + ": the members of its virtual base " + typeName(info, member.type) +
                          " are left out: their place in the object is known only at run time");
    } else {
      warnings->push_back(path + ": left out: its place in the object is known only at run time");
    }
  }
  void leaf(std::uint64_t address, std::int32_t resolved, std::int32_t declared) {
    out.push_back({path, address, resolved, info.typeSize(resolved), 0, false, {}});
    typedefChainInto(declared, out.back().typedefs);
  }
};

// The number of leaves walk() will make, for one allocation of the result.
// An array's element is counted once, not once per element, so this costs
// far less than the walk.
std::uint64_t Flattener::leafCount(std::int32_t type, int depth) const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<TypeInfo>& types = info.types;
  if (type < 0 || depth > kMaxFlattenDepth || static_cast<std::size_t>(type) >= types.size()) return 0;
  std::int32_t r = type;
  for (int links = 0; links < kMaxTypedefLinks && passes(types[static_cast<std::size_t>(r)]); ++links) {
    r = types[static_cast<std::size_t>(r)].refType;
    if (r < 0 || static_cast<std::size_t>(r) >= types.size()) return 0;
  }
  const TypeInfo& entry = types[static_cast<std::size_t>(r)];
  switch (entry.kind) {
  case TypeKind::base:
  case TypeKind::enumeration:
  case TypeKind::pointer: return 1;
  case TypeKind::structure:
  case TypeKind::unionType: {
    std::uint64_t count = 0;
    for (const TypeMember& member : entry.members) {
      if (member.placement != MemberPlacement::atOffset) continue;
      const std::uint64_t more = member.bitSize != 0 ? 1 : leafCount(member.type, depth + 1);
      count = count > kMax - more ? kMax : count + more;
    }
    return count;
  }
  case TypeKind::array: {
    std::uint64_t n = 1;
    for (std::uint64_t d : entry.dimensions) n = (d != 0 && n > kMax / d) ? kMax : n * d;
    n = std::min(n, maxElements);
    if (n == 0) return 0;
    const std::uint64_t each = leafCount(entry.refType, depth + 1);
    return each > kMax / n ? kMax : n * each;
  }
  default: return 0;
  }
}

void Flattener::walk(std::uint64_t address, std::int32_t type, int depth) {
  const std::vector<TypeInfo>& types = info.types;
  if (type < 0 || depth > kMaxFlattenDepth || static_cast<std::size_t>(type) >= types.size()) return;
  std::int32_t r = type;
  for (int links = 0; links < kMaxTypedefLinks && passes(types[static_cast<std::size_t>(r)]); ++links) {
    r = types[static_cast<std::size_t>(r)].refType;
    if (r < 0 || static_cast<std::size_t>(r) >= types.size()) return;
  }
  const TypeInfo& entry = types[static_cast<std::size_t>(r)];
  switch (entry.kind) {
  case TypeKind::base:
  case TypeKind::enumeration:
  case TypeKind::pointer: leaf(address, r, type); return;
  case TypeKind::structure:
  case TypeKind::unionType: {
    const std::size_t length = path.size();
    for (const TypeMember& member : entry.members) {
      if (!member.name.empty()) {
        path += '.';
        path += member.name;
      }
      if (member.placement != MemberPlacement::atOffset) {
        leaveOut(member);
      } else if (member.bitSize != 0) {
        leaf(address + member.offset, info.resolveType(member.type), member.type);
        ScalarVariable& bitField = out.back();
        bitField.isBitField = true;
        if (member.storageSize != 0) bitField.size = member.storageSize;
        const std::uint64_t ones = member.bitSize > 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << member.bitSize) - 1;
        bitField.bitMask = ones << (member.bitShift % 64);
      } else {
        walk(address + member.offset, member.type, depth + 1);
      }
      path.resize(length);
    }
    return;
  }
  case TypeKind::array: {
    std::uint64_t count = 1;
    for (std::uint64_t n : entry.dimensions) {
      count = (n != 0 && count > std::numeric_limits<std::uint64_t>::max() / n) ? std::numeric_limits<std::uint64_t>::max()
                                                                               : count * n;
    }
    if (count > maxElements && warnings) {
      warnings->push_back(path + ": only the first " + std::to_string(maxElements) + " of " + std::to_string(count) +
                          " array elements");
    }
    const std::uint64_t elementSize = info.typeSize(entry.refType);
    const std::uint64_t taken = std::min(count, maxElements);
    const std::size_t length = path.size();
    // Row-major: the last index runs fastest, like an odometer. Arrays have
    // a few dimensions; only more than eight need the heap.
    std::uint64_t fixed[8] = {};
    std::vector<std::uint64_t> more;
    if (entry.dimensions.size() > 8) more.assign(entry.dimensions.size(), 0);
    const std::span<std::uint64_t> index(more.empty() ? fixed : more.data(), entry.dimensions.size());
    // What an element yields depends only on its type and depth, so the
    // first one is walked and the others repeat its leaves: same suffixes
    // after the index, same types and masks, addresses one element further.
    // An element whose walk warned is not repeated, so each element gives
    // its own warning as a walk would.
    std::size_t firstLeaf = out.size();
    std::size_t leavesPerElement = 0;
    std::size_t firstSuffix = 0; // where the suffix begins in a leaf of the walked element
    std::uint64_t walked = 0;
    bool repeat = false;
    for (std::uint64_t k = 0; k < taken; ++k) {
      appendIndex(index);
      if (repeat) {
        repeatElement(firstLeaf, leavesPerElement, firstSuffix, (k - walked) * elementSize);
      } else {
        const std::size_t before = out.size();
        const std::size_t warned = warnings ? warnings->size() : 0;
        firstSuffix = path.size();
        walk(address + k * elementSize, entry.refType, depth + 1);
        // When the first element gives nothing, so do all the others, and
        // nested arrays of such elements are not walked through one by one.
        if (k == 0 && out.size() == before) {
          path.resize(length);
          break;
        }
        firstLeaf = before;
        walked = k;
        leavesPerElement = out.size() - before;
        repeat = !warnings || warnings->size() == warned;
      }
      path.resize(length);
      for (std::size_t j = index.size(); j-- > 0;) {
        if (++index[j] < entry.dimensions[j]) break;
        index[j] = 0;
      }
    }
    return;
  }
  default: return;
  }
}

} // namespace

void DebugInfo::flatten(const std::string& name, std::uint64_t address, std::int32_t type, std::uint64_t maxElements,
                        std::vector<ScalarVariable>& out, std::vector<std::string>* warnings, int depth) const {
  Flattener flattener{*this, maxElements, out, warnings, name};
  // Capped, so a type that claims millions of leaves sets aside no more
  // than the walk really fills.
  out.reserve(out.size() + std::min<std::uint64_t>(flattener.leafCount(type, depth), 1u << 16));
  flattener.walk(address, type, depth);
}

std::vector<ScalarVariable> flattenVariables(const DebugInfo& debugInfo, const GlobalVariable& variable,
                                             std::uint64_t maxElements, std::vector<std::string>* warnings) {
  std::vector<ScalarVariable> leaves;
  debugInfo.flatten(variable.name, variable.address, variable.type, maxElements, leaves, warnings, 0);
  return leaves;
}

std::uint64_t countLeaves(const DebugInfo& debugInfo, const GlobalVariable& variable, std::uint64_t maxElements) {
  std::vector<ScalarVariable> none;
  const Flattener flattener{debugInfo, maxElements, none, nullptr, {}};
  return flattener.leafCount(variable.type, 0);
}

} // namespace q7::elf
