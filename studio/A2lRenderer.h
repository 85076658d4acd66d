#pragma once

// The A2L text the studio writes: a new file made from a small skeleton when no
// A2L is loaded, else the loaded text changed in place by patches at the byte
// positions of the object index. Everything not patched stays byte for byte;
// the result is read back with the A2L reader before it is returned.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "a2l/A2lObjectIndex.h"
#include "a2l/A2lTextWriter.h"
#include "a2l/Model.h"
#include "elf/DebugInfo.h"
#include "platform/Result.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

struct WriteReport {
  std::string text;
  std::uint64_t addresses = 0;
  std::uint64_t types = 0;
  std::uint64_t bitMasks = 0; // BIT_MASK written, changed or removed
  std::uint64_t conversions = 0;
  std::uint64_t kindChanges = 0;
  std::uint64_t added = 0;
  std::uint64_t verbalTables = 0; // COMPU_VTABs the studio wrote, rewritten for their enumeration
  std::uint64_t byteOrders = 0;   // MOD_COMMONs the studio wrote, given the ELF's byte order
  std::uint64_t notInElf = 0;     // objects whose name the ELF does not have
  std::uint64_t aboveFourGiB = 0; // variables not written, their address not fitting 32 bits
  std::vector<std::string> warnings; // what was left out, and why
  // "name: reason" of each object the plan found to check, or changed where
  // the render could not write the change, in row order.
  std::vector<std::string> needsCheck;
  // "INSTANCE name" and "TYPEDEF_STRUCTURE name": blocks the studio does not
  // compare with the ELF, in text order.
  std::vector<std::string> notExamined;
  // Of an update: the leaves of variables the A2L describes in part that it
  // lacks, one line per variable (leavesNotInA2l).
  std::vector<std::string> newLeaves;
  // An update found the text as the file has it: nothing was written.
  bool unchanged = false;
  // "name: upper 60000 -> 127" of each limit the render moved to fit a
  // changed type, field or verbal table (a conversion written anew brings
  // its limits with it and is counted as a conversion), and of each rule's
  // limits that an object's type cannot hold, in row order.
  std::vector<std::string> limits;
  // Objects written with other limits than their rule gives: not what was
  // asked for.
  std::uint64_t ruleLimitsOutside = 0;
};

struct TextPatch {
  std::uint64_t position = 0;
  std::uint64_t length = 0; // 0: an insertion
  std::string text;
};

// An enumeration's verbal table as one MODULE of the result holds it, and
// which of its two blocks the render adds (none when the file has both with
// these entries already).
struct EnumerationTable {
  std::vector<elf::Enumerator> entries;
  bool writeMethod = true; // COMPU_METHOD Q7E_<name>
  bool writeTable = true;  // COMPU_VTAB Q7V_<name>
};

// What one render writes into one MODULE: an object's conversion, verbal
// table and record layout stand in the object's own MODULE.
struct ModuleWrites {
  std::uint64_t end = 0;              // the "/" of the MODULE's "/end"
  const a2l::Module* model = nullptr; // the loaded model's MODULE; null for a new file or one the model lacks
  std::string insertion;              // new blocks, in the order they were made
  std::set<int> rulesInUse;
  std::set<std::string> enumerationsInUse;
  // By table name: one name never stands for two different lists (a second
  // list, or one the file has with other entries, gets a name of its own).
  std::map<std::string, EnumerationTable> enumerationTypes;
  std::map<std::string, std::string> layouts; // RECORD_LAYOUT name -> data type keyword, to add
  // Where the objects written into `insertion` begin in it, for the check
  // that each reads back.
  std::vector<std::uint64_t> objectsInInsertion;
};

// What one render collects; dropped at its end.
struct RenderState {
  explicit RenderState(const StudioDocument& document) : document(document) {}

  ModuleWrites& current() { return modules.at(target); }

  std::vector<TextPatch> patches;
  std::vector<ModuleWrites> modules; // as the working index's modules
  std::size_t target = 0;            // the module of the object being written
  const StudioDocument& document;
  const a2l::A2lObjectIndex* index = nullptr; // the working index

  // Object names in the result, so no name is written twice (filled only
  // for a render that adds objects): those of the working index (-1) and
  // those of the objects the render adds, with the
  // index of the variable added under the name. A name is a view of the
  // working text, of its variable's name, or of `addedNames` (a deque, whose
  // entries stay in place as it grows) where the name had to be made an
  // identifier.
  std::unordered_map<std::string_view, std::int32_t> objectNames;
  std::deque<std::string> addedNames;
  std::vector<std::string> warnings;
  // The object text writeObject fills, one for all objects, so that the
  // texts it holds keep their room from one object to the next.
  a2l::A2lObjectText object;
};

Result<WriteReport> renderA2l(const StudioDocument& doc);

// "3 address(es), 1 type(s), ..., 2 object(s) need a check": the counts of
// the report, as the batch run and the window's log give them.
std::string countsText(const WriteReport& report);
// Something was left for the user to look at: a check, a block not
// examined, a variable not written.
bool needsALook(const WriteReport& report);

// One MEASUREMENT or CHARACTERISTIC block, "/begin" to the name after "/end",
// without leading indentation or final line feed.
// A non-zero address extension is written with the address.
std::string writeObject(RenderState& state, std::string_view name, std::string_view quotedLongIdentifier,
                        ObjectKind kind, const ElfVariable& variable, std::string_view conversion, double lower,
                        double upper, std::uint32_t addressExtension = 0);
// writeObject appended to `text`, for the many objects of one insertion.
void appendObject(RenderState& state, std::string& text, std::string_view name, std::string_view quotedLongIdentifier,
                  ObjectKind kind, const ElfVariable& variable, std::string_view conversion, double lower,
                  double upper, std::uint32_t addressExtension = 0);
// The conversion a written object gets; records what must be defined for it.
std::string enumConversionName(RenderState& state, const ElfVariable& variable, int ruleIndex);
// Within what the variable can hold through the rule's factor and offset
// (its data type, a bit-field's width, a boolean's two values), also where
// the rule sets them, and finite.
std::pair<double, double> physicalLimits(const StudioDocument& doc, const ElfVariable& variable, int ruleIndex);

// The RECORD_LAYOUT an object of this data type is written with in the
// current MODULE: its first suitable one, else the studio's, added.
std::string layoutFor(RenderState& state, const std::string& keyword);

// The blocks the renderer adds to a MODULE, each line indented and ended.
std::string enumerationBlocks(const std::string& name, const EnumerationTable& table);

} // namespace q7::studio
