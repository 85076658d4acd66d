#pragma once

// The A2L text the studio writes: a new file made from a small skeleton when no
// A2L is loaded, else the loaded text changed in place by patches at the byte
// positions of the object index. Everything not patched stays byte for byte;
// the result is read back with the A2L reader before it is returned.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "a2l/Model.h"
#include "elf/DebugInfo.h"
#include "platform/Result.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

struct WriteReport {
  std::string text;
  std::uint64_t addresses = 0;
  std::uint64_t types = 0;
  std::uint64_t conversions = 0;
  std::uint64_t kindChanges = 0;
  std::uint64_t added = 0;
  std::vector<std::string> warnings; // what was left out, and why
};

struct TextPatch {
  std::uint64_t position = 0;
  std::uint64_t length = 0; // 0: an insertion
  std::string text;
};

// What one render collects; dropped at its end.
struct RenderState {
  explicit RenderState(const StudioDocument& document) : document(document) {}

  std::vector<TextPatch> patches;
  std::string insertion; // new blocks, in the order they were made
  std::set<int> rulesInUse;
  std::set<std::string> enumerationsInUse;
  // The entries of each enumeration table; one name never stands for two
  // different lists (a second list gets a name of its own).
  std::map<std::string, std::vector<elf::Enumerator>> enumerationTypes;
  std::set<std::string> layoutTypes;
  const StudioDocument& document;
  const a2l::Module* module = nullptr;

  // Object names in the result, so no name is written twice.
  std::unordered_set<std::string> objectNames;
  std::vector<std::string> warnings;
};

Result<WriteReport> renderA2l(const StudioDocument& doc);

// One MEASUREMENT or CHARACTERISTIC block, "/begin" to the name after "/end",
// without leading indentation or final line feed.
std::string writeObject(RenderState& state, const std::string& name, const std::string& quotedLongIdentifier,
                        ObjectKind kind, const ElfVariable& variable, const std::string& conversion, double lower,
                        double upper);
// The conversion a written object gets; records what must be defined for it.
std::string enumConversionName(RenderState& state, const ElfVariable& variable, int ruleIndex);
std::string compuMethodName(const std::vector<ConversionRule>& rules, int ruleIndex);
std::pair<double, double> physicalLimits(const StudioDocument& doc, const ElfVariable& variable, int ruleIndex);

} // namespace q7::studio
