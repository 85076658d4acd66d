#pragma once

// Which of the ELF's variables an A2L object names: by the variable's own
// name, by the identifier form the studio writes ("m[1]" as "m_1",
// "front::value" as "front__value"), or by the name A2L files written before
// names were qualified give it ("value" for "front::value"), where only one
// variable of the ELF has that name. The plan asks it once per object.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "elf/DebugInfo.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

class VariablePairing {
public:
  // `sorted`: the variables are in name order (nameLess), and searched in
  // place. `info` may be null (no DWARF: no whole variables, no old names).
  VariablePairing(const LargeTable<ElfVariable>& variables, bool sorted, const elf::DebugInfo* info);

  struct Found {
    std::int32_t variable = -1; // the first leaf of the name; -1 for none
    // A name older files gave to several variables of this ELF: their
    // names, and no variable. Empty otherwise.
    std::vector<std::string_view> ambiguous;
    // Set where `ambiguous` are the variables whose A2L identifier is the
    // name ("f(int*)::n" and "f(int&)::n" both "f_int____n").
    bool sameIdentifier = false;
  };
  Found find(std::string_view name);
  // The variables that share the name of the leaf `first`, one per address
  // (statics of several files): empty for a name only one has.
  const std::vector<std::int32_t>& carriers(std::int32_t first);
  // The whole variable (more than one leaf) of the name: the one at
  // `address` among several, else the first; null for none.
  const elf::GlobalVariable* whole(std::string_view name, std::uint64_t address);

private:
  // The other names of a leaf, by the hash of their text: the text is made
  // again from the leaf to confirm a match, so that a form costs 16 bytes
  // rather than a string, and a million leaves little. Made when a name is
  // first not found as it stands: an A2L the studio wrote names most of its
  // objects as the ELF does.
  enum FormKind : std::uint32_t {
    identifierForm,    // "m[1]" as "m_1"
    sanitizedForm,     // "step::n[1]" as "step__n[1]"
    oldName,           // "front::value.x" as "value.x", the name of older files
    oldIdentifierForm, // and its identifier forms
    oldSanitizedForm,
  };
  struct Form {
    std::uint64_t hash = 0;
    FormKind kind = identifierForm;
    std::int32_t leaf = -1;
  };
  std::int32_t findLeaf(std::string_view name);
  void makeIdentifiers();
  void makeOldNames();
  std::string formText(FormKind kind, std::int32_t leaf) const;
  // The leaves one of whose forms in `forms` is `name`, in the order of
  // their kind and position.
  std::vector<std::int32_t> leavesOfForm(const std::vector<Form>& forms, std::string_view name) const;
  static bool formOrder(const Form& a, const Form& b);
  static void addForm(std::vector<Form>& forms, std::string_view text, FormKind kind, std::int32_t leaf);

  const LargeTable<ElfVariable>& variables_;
  const bool sorted_;
  const elf::DebugInfo* info_;
  std::unordered_map<std::string_view, std::int32_t> plainNames_; // when not sorted
  bool identifiersMade_ = false;
  std::vector<Form> identifiers_;
  bool oldNamesMade_ = false;
  std::vector<Form> oldNames_;
  std::unordered_map<std::string_view, std::string_view> shortByGlobal_;
  std::unordered_map<std::string_view, std::vector<std::string_view>> globalsByShortName_;
  std::unordered_map<std::string_view, std::vector<std::int32_t>> wholeByName_; // into info->variables
  std::vector<std::int32_t> named_;
};

// The global variable a leaf belongs to: its name up to its first member or
// element.
inline std::string_view globalName(std::string_view leaf) { return leaf.substr(0, leaf.find_first_of(".[")); }

} // namespace q7::studio
