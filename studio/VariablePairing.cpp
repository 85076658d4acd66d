#include "studio/VariablePairing.h"

#include <algorithm>

#include "elf/A2lNames.h"

namespace q7::studio {

VariablePairing::VariablePairing(const LargeTable<ElfVariable>& variables, bool sorted, const elf::DebugInfo* info)
    : variables_(variables), sorted_(sorted), info_(info) {
  if (!sorted) {
    plainNames_.reserve(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) plainNames_.emplace(variables[i].name, static_cast<std::int32_t>(i));
  }
}

// Plain names first, then identifier forms, so a plain name wins over
// another variable's identifier form and the first variable of a name wins;
// last the names of older files.
VariablePairing::Found VariablePairing::find(std::string_view name) {
  Found found;
  found.variable = findLeaf(name);
  if (found.variable >= 0) return found;
  if (!identifiersMade_) makeIdentifiers();
  if (const auto at = identifiers_.find(name); at != identifiers_.end()) {
    found.variable = at->second;
    return found;
  }
  if (!oldNamesMade_) makeOldNames();
  const auto old = oldLeaves_.find(std::string(name));
  if (old != oldLeaves_.end() && old->second >= 0) {
    found.variable = old->second;
    return found;
  }
  // Ambiguous: a leaf's name in several variables, or the name of several.
  std::string_view shortName = name;
  if (old != oldLeaves_.end()) shortName = oldAmbiguous_.at(old->first);
  if (const auto several = globalsByShortName_.find(shortName);
      several != globalsByShortName_.end() && several->second.size() > 1)
    found.ambiguous = several->second;
  return found;
}

std::int32_t VariablePairing::findLeaf(std::string_view name) {
  if (sorted_) {
    const auto at = std::lower_bound(variables_.begin(), variables_.end(), name,
                                     [](const ElfVariable& v, std::string_view n) { return nameLess(v.name, n); });
    if (at != variables_.end() && at->name == name) return static_cast<std::int32_t>(at - variables_.begin());
  } else if (const auto at = plainNames_.find(name); at != plainNames_.end()) {
    return at->second;
  }
  return -1;
}

void VariablePairing::makeIdentifiers() {
  identifiersMade_ = true;
  for (std::size_t i = 0; i < variables_.size(); ++i)
    if (variables_[i].name.find_first_of("[]:") != std::string::npos)
      identifierList_.emplace_back(elf2a2l::a2lIdentifier(variables_[i].name), static_cast<std::int32_t>(i));
  // The names the studio writes for qualified names: "step::n[1]" as
  // "step__n[1]", "ns::Holder<short>::value" as "ns__Holder_short___value".
  for (std::size_t i = 0; i < variables_.size(); ++i)
    if (variables_[i].name.find(':') != std::string::npos)
      identifierList_.emplace_back(elf2a2l::sanitizeIdentifier(variables_[i].name), static_cast<std::int32_t>(i));
  identifiers_.reserve(identifierList_.size());
  for (const auto& [text, index] : identifierList_) identifiers_.emplace(text, index);
}

void VariablePairing::makeOldNames() {
  oldNamesMade_ = true;
  if (!info_) return;
  std::unordered_map<std::string_view, std::string_view> shortByGlobal;
  for (const elf::GlobalVariable& global : info_->variables) {
    if (global.shortName.empty()) continue;
    std::vector<std::string_view>& globals = globalsByShortName_[global.shortName];
    if (std::find(globals.begin(), globals.end(), global.name) == globals.end()) globals.push_back(global.name);
    shortByGlobal.emplace(global.name, global.shortName);
  }
  if (shortByGlobal.empty()) return;
  const auto enter = [&](std::string form, std::int32_t leaf, std::string_view shortName) {
    const auto [at, fresh] = oldLeaves_.try_emplace(std::move(form), leaf);
    if (fresh || at->second == kAmbiguous) return;
    if (globalName(variables_[static_cast<std::size_t>(at->second)].name) !=
        globalName(variables_[static_cast<std::size_t>(leaf)].name)) {
      at->second = kAmbiguous;
      oldAmbiguous_.emplace(at->first, shortName);
    }
  };
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    const std::string_view name = variables_[i].name;
    const std::string_view global = globalName(name);
    const auto shortName = shortByGlobal.find(global);
    if (shortName == shortByGlobal.end()) continue;
    const std::string old = std::string(shortName->second) + std::string(name.substr(global.size()));
    const auto leaf = static_cast<std::int32_t>(i);
    if (old.find_first_of("[]:") != std::string::npos) enter(elf2a2l::a2lIdentifier(old), leaf, shortName->second);
    if (old.find(':') != std::string::npos) enter(elf2a2l::sanitizeIdentifier(old), leaf, shortName->second);
    enter(old, leaf, shortName->second);
  }
}

const std::vector<std::int32_t>& VariablePairing::carriers(std::int32_t first) {
  // Sorted variables of one name stand side by side, so the carriers of a
  // name are the variables from the first one found on that have its name.
  named_.clear();
  const std::size_t next = static_cast<std::size_t>(first) + 1;
  const std::string_view name = variables_[static_cast<std::size_t>(first)].name;
  if (!sorted_ || next >= variables_.size() || variables_[next].name != name) return named_;
  named_.push_back(first);
  for (std::size_t i = next; i < variables_.size() && variables_[i].name == name; ++i)
    if (std::none_of(named_.begin(), named_.end(), [&](std::int32_t k) {
          return variables_[static_cast<std::size_t>(k)].address == variables_[i].address;
        }))
      named_.push_back(static_cast<std::int32_t>(i));
  return named_;
}

const elf::GlobalVariable* VariablePairing::whole(std::string_view name, std::uint64_t address) {
  if (!info_) return nullptr;
  if (wholeByName_.empty()) {
    for (std::size_t g = 0; g < info_->variables.size(); ++g)
      wholeByName_[info_->variables[g].name].push_back(static_cast<std::int32_t>(g));
    // The name of an older file stands for the one variable that has it.
    for (std::size_t g = 0; g < info_->variables.size(); ++g) {
      const elf::GlobalVariable& global = info_->variables[g];
      if (global.shortName.empty() || wholeByName_.count(global.shortName) != 0) continue;
      if (!oldNamesMade_) makeOldNames();
      const auto globals = globalsByShortName_.find(global.shortName);
      if (globals != globalsByShortName_.end() && globals->second.size() == 1)
        wholeByName_[global.shortName].push_back(static_cast<std::int32_t>(g));
    }
  }
  const auto found = wholeByName_.find(name);
  if (found == wholeByName_.end()) return nullptr;
  for (const std::int32_t g : found->second)
    if (info_->variables[static_cast<std::size_t>(g)].address == address) return &info_->variables[static_cast<std::size_t>(g)];
  return &info_->variables[static_cast<std::size_t>(found->second.front())];
}

} // namespace q7::studio
