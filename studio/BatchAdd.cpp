#include "studio/BatchAdd.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "elf/ScalarVariable.h"

namespace q7::studio {

namespace {

// How many leaves of one variable a warning names before it counts the rest.
constexpr std::size_t kLeavesNamed = 5;

// The global variable a leaf belongs to: its name up to its first member or
// element.
std::string_view globalOf(std::string_view leaf) { return leaf.substr(0, leaf.find_first_of(".[")); }

struct LeftOutLeaf {
  std::string_view name;
  std::string_view type;
};

// "ld_val: long double has no A2L data type, left out", or for leaves of a
// variable "c: c.z (complex float), c.w (long double) have no A2L data type,
// left out".
std::string leavesWarning(std::string_view global, const std::vector<LeftOutLeaf>& leaves) {
  if (leaves.size() == 1 && leaves.front().name == global)
    return std::string(global) + ": " + std::string(leaves.front().type) + " has no A2L data type, left out";
  std::string text = std::string(global) + ":";
  for (std::size_t k = 0; k < leaves.size() && k < kLeavesNamed; ++k)
    text += std::string(k == 0 ? " " : ", ") + std::string(leaves[k].name) + " (" + std::string(leaves[k].type) + ")";
  if (leaves.size() > kLeavesNamed) text += " and " + std::to_string(leaves.size() - kLeavesNamed) + " more";
  return text + (leaves.size() == 1 ? " has" : " have") + " no A2L data type, left out";
}

// The pattern that adds the leaves of a variable whose name a pattern gave
// alone: "'temps[*]' adds its elements"; empty for a variable that is a leaf.
std::string leavesHint(const elf::DebugInfo& info, const elf::GlobalVariable& global) {
  const std::int32_t resolved = info.resolveType(global.type);
  if (resolved < 0 || static_cast<std::size_t>(resolved) >= info.types.size()) return {};
  switch (info.types[static_cast<std::size_t>(resolved)].kind) {
  case elf::TypeKind::array:
    return global.name + " is an array, and '" + global.name + "[*]' (or '" + global.name + "*') adds its elements";
  case elf::TypeKind::structure:
  case elf::TypeKind::unionType:
    return global.name + " is a " +
           (info.types[static_cast<std::size_t>(resolved)].kind == elf::TypeKind::structure ? "structure" : "union") +
           ", and '" + global.name + ".*' (or '" + global.name + "*') adds its members";
  default: return {};
  }
}

} // namespace

std::vector<std::string> markForAdding(StudioDocument& doc, const std::vector<std::string>& patterns) {
  std::vector<std::string> warnings;
  if (patterns.empty()) return warnings;
  std::vector<bool> used(patterns.size(), false);
  const auto firstMatch = [&](std::string_view name) -> std::size_t {
    for (std::size_t p = 0; p < patterns.size(); ++p)
      if (globMatch(patterns[p], name)) return p;
    return patterns.size();
  };
  // Leaves that match but have no A2L data type, by their variable, in row order.
  std::vector<std::pair<std::string_view, std::vector<LeftOutLeaf>>> leftOut;
  for (std::size_t i = 0; i < doc.rows.size(); ++i) {
    const VariableRow& row = doc.rows[i];
    const std::size_t p = firstMatch(row.name);
    if (p == patterns.size()) continue;
    used[p] = true;
    if (row.status != RowStatus::ElfOnly) continue; // in the A2L already
    if (row.editable) {
      doc.setAdd(i, true);
      continue;
    }
    if (row.variableIndex < 0) continue;
    const ElfVariable& v = doc.variables[static_cast<std::size_t>(row.variableIndex)];
    const std::string_view global = globalOf(v.name);
    if (leftOut.empty() || leftOut.back().first != global) leftOut.emplace_back(global, std::vector<LeftOutLeaf>{});
    leftOut.back().second.push_back({v.name, v.typeText()});
  }
  for (const auto& [global, leaves] : leftOut) warnings.push_back(leavesWarning(global, leaves));

  if (!doc.debugInfo) return warnings;
  const elf::DebugInfo& info = *doc.debugInfo;
  // Variables without a leaf (a type whose members DWARF gives as variants,
  // as Rust's Option<u8>; an empty structure) and those in thread-local
  // storage have no row: the patterns are tested on their names.
  std::set<std::string_view> named; // statics of several units: one warning
  for (const elf::GlobalVariable& global : info.variables) {
    const std::size_t p = firstMatch(global.name);
    if (p == patterns.size() || elf::countLeaves(info, global, 1) != 0) continue;
    used[p] = true;
    if (named.insert(global.name).second)
      warnings.push_back(global.name + ": " + elf::typeName(info, global.type) + " has no A2L data type, left out");
  }
  for (const elf::GlobalVariable& global : info.threadLocals) {
    const std::size_t p = firstMatch(global.name);
    if (p == patterns.size()) continue;
    used[p] = true;
    warnings.push_back(global.name + ": thread-local " + elf::typeName(info, global.type) +
                       ", each thread's at an address known only at run time: left out");
  }

  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (used[p]) continue;
    std::string warning = "--add '" + patterns[p] + "' matches no variable in the ELF";
    bool hinted = false;
    for (const elf::GlobalVariable& global : info.variables) {
      if (!globMatch(patterns[p], global.name)) continue;
      if (const std::string hint = leavesHint(info, global); !hint.empty()) {
        warning = "--add '" + patterns[p] + "' matches none of the variables' leaves: " + hint;
        hinted = true;
        break;
      }
    }
    // A variable of a namespace or class, or a static of a function, named
    // without its scopes, or without the outer ones ("rear::*" for
    // "crate::rear::LIMIT").
    const auto withoutOuterScopes = [&](std::string_view name) {
      for (std::size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2))
        if (globMatch(patterns[p], name.substr(at + 2))) return true;
      return false;
    };
    for (const elf::GlobalVariable& global : info.variables) {
      if (hinted) break;
      if (!withoutOuterScopes(global.name)) continue;
      warning = "--add '" + patterns[p] + "' matches no variable by that name: variables of namespaces and classes "
                "and the statics of functions are named after their scope, as " + global.name + ", and '*::" +
                patterns[p] + "' adds them";
      break;
    }
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::vector<bool> warningsInPlay(const StudioDocument& doc, const std::vector<std::string>& patterns) {
  const auto matched = [&](std::string_view name) {
    for (const std::string& pattern : patterns)
      if (globMatch(pattern, name)) return true;
    return false;
  };
  std::unordered_set<std::string_view> objects; // globals of the A2L's objects
  std::unordered_set<std::string_view> written; // and of the leaves matched
  for (const VariableRow& row : doc.rows) {
    if (row.objectIndex >= 0) objects.insert(globalOf(row.name));
    if (row.objectIndex >= 0 || matched(row.name)) written.insert(globalOf(row.name));
  }
  std::vector<bool> inPlay(doc.warnings.size(), true);
  for (std::size_t i = 0; i < inPlay.size() && i < doc.warningVariables.size(); ++i) {
    const std::vector<std::string>& variables = doc.warningVariables[i];
    if (variables.empty()) continue;
    // Variables a linker removed are no part of the program for a pattern
    // to choose: only an object of one is left unverified.
    const bool removed = doc.debugInfo && doc.debugInfo->removedWarning == i;
    inPlay[i] = std::any_of(variables.begin(), variables.end(), [&](const std::string& name) {
      return removed ? objects.count(name) != 0 : written.count(name) != 0 || matched(name);
    });
  }
  return inPlay;
}

} // namespace q7::studio
