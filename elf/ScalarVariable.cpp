#include "elf/ScalarVariable.h"

#include <algorithm>
#include <limits>

namespace q7::elf {
namespace {

constexpr int kMaxFlattenDepth = 16;
constexpr int kMaxTypedefLinks = 64;

bool passes(const TypeInfo& type) { return type.kind == TypeKind::typedefType || type.kind == TypeKind::qualified; }

} // namespace

void DebugInfo::flatten(const std::string& name, std::uint64_t address, std::int32_t type, std::uint64_t maxElements,
                        std::vector<ScalarVariable>& out, std::vector<std::string>* warnings, int depth) const {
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
  case TypeKind::pointer: {
    ScalarVariable leaf;
    leaf.name = name;
    leaf.address = address;
    leaf.type = r;
    leaf.size = typeSize(r);
    leaf.typedefs = typedefChain(type);
    out.push_back(std::move(leaf));
    return;
  }
  case TypeKind::structure:
  case TypeKind::unionType:
    for (const TypeMember& member : entry.members) {
      const std::string memberName = member.name.empty() ? name : name + "." + member.name;
      if (member.bitSize != 0) {
        ScalarVariable leaf;
        leaf.name = memberName;
        leaf.address = address + member.offset;
        leaf.type = resolveType(member.type);
        leaf.size = typeSize(leaf.type);
        leaf.isBitField = true;
        leaf.typedefs = typedefChain(member.type);
        const std::uint64_t ones = member.bitSize > 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << member.bitSize) - 1;
        leaf.bitMask = ones << (member.bitShift % 64);
        out.push_back(std::move(leaf));
      } else {
        flatten(memberName, address + member.offset, member.type, maxElements, out, warnings, depth + 1);
      }
    }
    return;
  case TypeKind::array: {
    std::uint64_t count = 1;
    for (std::uint64_t n : entry.dimensions) {
      count = (n != 0 && count > std::numeric_limits<std::uint64_t>::max() / n) ? std::numeric_limits<std::uint64_t>::max()
                                                                               : count * n;
    }
    if (count > maxElements && warnings) {
      warnings->push_back(name + ": only the first " + std::to_string(maxElements) + " of " + std::to_string(count) +
                          " array elements");
    }
    const std::uint64_t elementSize = typeSize(entry.refType);
    const std::uint64_t taken = std::min(count, maxElements);
    // Row-major: the last index runs fastest, like an odometer.
    std::vector<std::uint64_t> index(entry.dimensions.size(), 0);
    std::string elementName;
    for (std::uint64_t k = 0; k < taken; ++k) {
      elementName = name;
      for (std::uint64_t i : index) {
        elementName += '[';
        elementName += std::to_string(i);
        elementName += ']';
      }
      flatten(elementName, address + k * elementSize, entry.refType, maxElements, out, warnings, depth + 1);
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

std::vector<ScalarVariable> flattenVariables(const DebugInfo& debugInfo, const GlobalVariable& variable,
                                             std::uint64_t maxElements, std::vector<std::string>* warnings) {
  std::vector<ScalarVariable> leaves;
  debugInfo.flatten(variable.name, variable.address, variable.type, maxElements, leaves, warnings, 0);
  return leaves;
}

} // namespace q7::elf
