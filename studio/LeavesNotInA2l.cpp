#include "studio/LeavesNotInA2l.h"

#include <map>
#include <set>

#include "studio/VariablePairing.h"

namespace q7::studio {

namespace {

// How many leaves of one variable a line names before it counts the rest.
constexpr std::size_t kLackingLeavesNamed = 5;

} // namespace

std::vector<std::string> leavesNotInA2l(const StudioDocument& doc) {
  const auto globalOf = [&](const VariableRow& row) {
    return globalName(doc.variables[static_cast<std::size_t>(row.variableIndex)].name);
  };
  std::set<std::string_view> described;
  for (const VariableRow& row : doc.rows)
    if (row.objectIndex >= 0 && row.variableIndex >= 0) described.insert(globalOf(row));
  std::vector<std::string> lines;
  if (described.empty()) return lines;
  // Rows are in name order, so the leaves of one variable come together.
  std::map<std::string_view, std::vector<std::string_view>> lacking;
  std::vector<std::string_view> order;
  for (const VariableRow& row : doc.rows) {
    // A leaf of no A2L data type (a long double) no object can describe.
    if (row.status != RowStatus::ElfOnly || row.add || !row.editable || row.variableIndex < 0) continue;
    const std::string_view global = globalOf(row);
    if (described.count(global) == 0) continue;
    std::vector<std::string_view>& leaves = lacking[global];
    if (leaves.empty()) order.push_back(global);
    leaves.push_back(row.name);
  }
  for (const std::string_view global : order) {
    const std::vector<std::string_view>& leaves = lacking[global];
    std::string line = std::string(global) + ":";
    for (std::size_t k = 0; k < leaves.size() && k < kLackingLeavesNamed; ++k)
      line += std::string(k == 0 ? " " : ", ") + std::string(leaves[k]);
    if (leaves.size() > kLackingLeavesNamed) line += " and " + std::to_string(leaves.size() - kLackingLeavesNamed) + " more";
    lines.push_back(line + " in the ELF, not in the A2L");
  }
  return lines;
}

} // namespace q7::studio
