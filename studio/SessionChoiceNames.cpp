/*
 * Sorts the saved choices into three groups: those that stay, those that move to a variable's
 * present name, and those dropped with a line that says why. Row names are checked first, then the
 * pairing looks the name up among the ELF's variables. The document's choices are edited in place,
 * and the result tells the caller whether a new plan is needed.
 */
#include "studio/SessionChoiceNames.h"

#include <unordered_set>
#include <utility>

#include "studio/VariablePairing.h"

namespace q7::studio {

namespace {

// "value (add, parameter)": what the user chose under the name.
std::string choiceText(const std::string& name, const VariableChoice& choice) {
  std::string what;
  if (choice.add) what = *choice.add ? "add" : "do not add";
  if (choice.kind) what += (what.empty() ? "" : ", ") + std::string(objectKindText(*choice.kind));
  return name + " (" + what + ")";
}

} // namespace

SessionChoiceNames attachSessionChoiceNames(StudioDocument& document) {
  SessionChoiceNames result;
  // Without an ELF there is nothing to match against, so the choices stay as they are instead of
  // being dropped.
  if (!document.debugInfo || document.choices.empty()) return result;
  std::unordered_set<std::string_view> rowNames;
  rowNames.reserve(document.rows.size());
  for (const VariableRow& row : document.rows) rowNames.insert(row.name);
  VariablePairing pairing(document.variables, true, document.debugInfo.get());
  // Held back until the loop ends, so that the walk over the choices does not meet the entries it
  // has just renamed.
  std::vector<std::pair<std::string, VariableChoice>> moved;
  for (auto it = document.choices.begin(); it != document.choices.end();) {
    const std::string& name = it->first;
    if (rowNames.count(name) != 0) {
      ++it;
      continue;
    }
    const VariablePairing::Found found = pairing.find(name);
    if (found.variable >= 0) {
      const std::string_view now = document.variables[static_cast<std::size_t>(found.variable)].name;
      // A variable of this very name that the A2L names otherwise.
      if (now == name) {
        ++it;
        continue;
      }
      moved.emplace_back(std::string(now), it->second);
      ++result.attached;
    } else {
      std::string line = "session: choice " + choiceText(name, it->second) + " dropped: ";
      if (found.ambiguous.empty()) {
        line += "no variable of the ELF has this name";
      } else {
        line += std::to_string(found.ambiguous.size()) + " variables of the ELF have this name without their scope:";
        for (std::size_t k = 0; k < found.ambiguous.size(); ++k)
          line += (k == 0 ? " " : ", ") + std::string(found.ambiguous[k]);
        line += " (ambiguous)";
      }
      result.dropped.push_back(std::move(line));
    }
    // Reached by moved and dropped choices alike. `name` refers into the erased entry, so its last
    // use has to come before this.
    it = document.choices.erase(it);
  }
  // A choice saved under the new name as well is the later one: it stays.
  for (auto& [name, choice] : moved) document.choices.try_emplace(std::move(name), choice);
  return result;
}

} // namespace q7::studio
