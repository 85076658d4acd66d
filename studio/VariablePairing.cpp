/*
 * Turns a name from an A2L object into an index into the ELF's variables, going from the cheapest
 * lookup to the dearest. A search tries the names as they stand, then a table of hashed identifier
 * forms, then one of older short names; each table is built at the first miss that needs it and
 * kept. The index found can be passed on to learn which other variables share the name, while
 * whole variables are looked up separately in the debug information. Indices and string views
 * refer to the variable table and the debug information, so both must outlive the object and stay
 * unchanged.
 */
#include "studio/VariablePairing.h"

#include <algorithm>

#include "elf/A2lNames.h"

namespace q7::studio {

// With sorted input no map is built, and findLeaf relies on the nameLess order for its binary
// search. Otherwise emplace keeps the first index of a repeated name, the same one the binary
// search would give.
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
  // A match among these forms ends the search even when it is ambiguous; the older names are then
  // not tried.
  if (const std::vector<std::int32_t> leaves = leavesOfForm(identifiers_, name); !leaves.empty()) {
    // Variables of one name (statics of several files) are the carriers'
    // to tell apart; of several names, any may be the one written.
    for (const std::int32_t leaf : leaves) {
      const std::string_view leafName = variables_[static_cast<std::size_t>(leaf)].name;
      // Counts distinct names, not leaves: a leaf whose two forms are the same text comes up
      // twice, and statics of one name several times, yet each gives one entry.
      if (std::find(found.ambiguous.begin(), found.ambiguous.end(), leafName) == found.ambiguous.end())
        found.ambiguous.push_back(leafName);
    }
    if (found.ambiguous.size() == 1) {
      found.ambiguous.clear();
      found.variable = leaves.front();
    } else {
      found.sameIdentifier = true;
    }
    return found;
  }
  if (!oldNamesMade_) makeOldNames();
  std::string_view shortName = name; // the whole name of several variables, when no leaf has it
  const std::vector<std::int32_t> leaves = leavesOfForm(oldNames_, name);
  if (!leaves.empty()) {
    const std::string_view global = globalName(variables_[static_cast<std::size_t>(leaves.front())].name);
    // Several leaves are acceptable as long as they belong to one global name. If "a::value" and
    // "b::value" both have the short name "value", then "value.x" matches leaves of both;
    // shortName becomes "value" and the lookup below reports the two globals instead of choosing
    // one.
    const bool one = std::all_of(leaves.begin(), leaves.end(), [&](std::int32_t leaf) {
      return globalName(variables_[static_cast<std::size_t>(leaf)].name) == global;
    });
    if (one) {
      found.variable = leaves.front();
      return found;
    }
    shortName = shortByGlobal_.at(global);
  }
  // Also reached when no leaf matched, as for "value" where the leaves are "value.x" and
  // "value.y". A single global is not reported here, so the result stays empty; whole() can still
  // resolve such a name.
  if (const auto several = globalsByShortName_.find(shortName);
      several != globalsByShortName_.end() && several->second.size() > 1)
    found.ambiguous = several->second;
  return found;
}

std::int32_t VariablePairing::findLeaf(std::string_view name) {
  if (sorted_) {
    // lower_bound gives the first of equal names, which carriers needs, as it only looks forward
    // from there.
    const auto at = std::lower_bound(variables_.begin(), variables_.end(), name,
                                     [](const ElfVariable& v, std::string_view n) { return nameLess(v.name, n); });
    if (at != variables_.end() && at->name == name) return static_cast<std::int32_t>(at - variables_.begin());
  } else if (const auto at = plainNames_.find(name); at != plainNames_.end()) {
    return at->second;
  }
  return -1;
}

// By hash, and of one hash the kinds and leaves in their order of precedence.
bool VariablePairing::formOrder(const Form& a, const Form& b) {
  // The hash must come first, because leavesOfForm searches by hash alone. The other two keys make
  // leaves.front() predictable: the earliest kind, then the lowest index.
  return a.hash != b.hash ? a.hash < b.hash : a.kind != b.kind ? a.kind < b.kind : a.leaf < b.leaf;
}

void VariablePairing::addForm(std::vector<Form>& forms, std::string_view text, FormKind kind, std::int32_t leaf) {
  forms.push_back({std::hash<std::string_view>{}(text), kind, leaf});
}

// Must build exactly the text that makeIdentifiers or makeOldNames hashed for this kind, or a
// match could not be confirmed. For the old kinds the global is certain to be in shortByGlobal_,
// since only such leaves were given those forms.
std::string VariablePairing::formText(FormKind kind, std::int32_t leaf) const {
  const std::string_view name = variables_[static_cast<std::size_t>(leaf)].name;
  if (kind == identifierForm) return elf2a2l::a2lIdentifier(name);
  if (kind == sanitizedForm) return elf2a2l::sanitizeIdentifier(name);
  const std::string_view global = globalName(name);
  // Swaps the global part for its short name and keeps the rest: "front::value.x" splits into
  // "front::value" and ".x", giving "value.x".
  const std::string old = std::string(shortByGlobal_.at(global)) + std::string(name.substr(global.size()));
  if (kind == oldIdentifierForm) return elf2a2l::a2lIdentifier(old);
  if (kind == oldSanitizedForm) return elf2a2l::sanitizeIdentifier(old);
  return old;
}

std::vector<std::int32_t> VariablePairing::leavesOfForm(const std::vector<Form>& forms, std::string_view name) const {
  const std::uint64_t hash = std::hash<std::string_view>{}(name);
  auto at = std::lower_bound(forms.begin(), forms.end(), hash, [](const Form& f, std::uint64_t h) { return f.hash < h; });
  std::vector<std::int32_t> leaves;
  // Different texts can share a hash, so each entry of the run is compared by its rebuilt text.
  for (; at != forms.end() && at->hash == hash; ++at)
    if (formText(at->kind, at->leaf) == name) leaves.push_back(at->leaf);
  return leaves;
}

void VariablePairing::makeIdentifiers() {
  identifiersMade_ = true;
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    const std::string_view name = variables_[i].name;
    const auto leaf = static_cast<std::int32_t>(i);
    if (name.find_first_of("[]:") != std::string::npos) addForm(identifiers_, elf2a2l::a2lIdentifier(name), identifierForm, leaf);
    // The names the studio writes for qualified names: "step::n[1]" as
    // "step__n[1]", "ns::Holder<short>::value" as "ns__Holder_short___value".
    if (name.find(':') != std::string::npos) addForm(identifiers_, elf2a2l::sanitizeIdentifier(name), sanitizedForm, leaf);
  }
  std::sort(identifiers_.begin(), identifiers_.end(), formOrder);
}

void VariablePairing::makeOldNames() {
  // Set before the early returns, so that without debug information or short names the empty
  // tables count as made and are not tried again.
  oldNamesMade_ = true;
  if (!info_) return;
  for (const elf::GlobalVariable& global : info_->variables) {
    if (global.shortName.empty()) continue;
    std::vector<std::string_view>& globals = globalsByShortName_[global.shortName];
    // Statics of one name in several files are listed once, so the list's size tells how many
    // different globals a short name could mean.
    if (std::find(globals.begin(), globals.end(), global.name) == globals.end()) globals.push_back(global.name);
    shortByGlobal_.emplace(global.name, global.shortName);
  }
  if (shortByGlobal_.empty()) return;
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    const std::string_view name = variables_[i].name;
    const std::string_view global = globalName(name);
    const auto shortName = shortByGlobal_.find(global);
    if (shortName == shortByGlobal_.end()) continue;
    const std::string old = std::string(shortName->second) + std::string(name.substr(global.size()));
    const auto leaf = static_cast<std::int32_t>(i);
    addForm(oldNames_, old, oldName, leaf);
    if (old.find_first_of("[]:") != std::string::npos) addForm(oldNames_, elf2a2l::a2lIdentifier(old), oldIdentifierForm, leaf);
    if (old.find(':') != std::string::npos) addForm(oldNames_, elf2a2l::sanitizeIdentifier(old), oldSanitizedForm, leaf);
  }
  std::sort(oldNames_.begin(), oldNames_.end(), formOrder);
}

// Expects the index of the first variable of a name, not -1. The result is a member refilled by
// each call, so it is valid only until the next one. Unsorted variables give an empty list.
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
      // A real name takes precedence over an equal short name, and a short name already entered is
      // not added again.
      if (global.shortName.empty() || wholeByName_.count(global.shortName) != 0) continue;
      if (!oldNamesMade_) makeOldNames();
      const auto globals = globalsByShortName_.find(global.shortName);
      // A short name shared by different globals gets no entry, so looking it up gives null rather
      // than an arbitrary one.
      if (globals != globalsByShortName_.end() && globals->second.size() == 1)
        wholeByName_[global.shortName].push_back(static_cast<std::int32_t>(g));
    }
  }
  const auto found = wholeByName_.find(name);
  if (found == wholeByName_.end()) return nullptr;
  for (const std::int32_t g : found->second)
    if (info_->variables[static_cast<std::size_t>(g)].address == address) return &info_->variables[static_cast<std::size_t>(g)];
  // Without a match on the address the first entry stands in: with variables at 0x100 and 0x200, a
  // request for 0x300 gives the one at 0x100 if it is listed first. The list is not empty, as
  // entries are made only together with their first index.
  return &info_->variables[static_cast<std::size_t>(found->second.front())];
}

} // namespace q7::studio
