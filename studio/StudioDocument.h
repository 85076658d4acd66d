#pragma once

// What the studio works on: one ELF file flattened to scalar variables, at
// most one A2L file (text, object index and model), the rules, two options and
// the user's choices per variable. plan() compares them into table rows, which
// are the change plan the A2L renderer follows.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "a2l/A2lObjectIndex.h"
#include "a2l/Model.h"
#include "elf/A2lNames.h"
#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ImageAddresses.h"
#include "platform/HugePageAllocator.h"
#include "platform/Result.h"
#include "studio/Rules.h"
#include "studio/VariableTexts.h"

namespace q7::studio {

// A scalar leaf of the ELF's variables. Its shape, which it shares with the
// leaves at its place in every variable of its type, and its name are kept by
// its document (StudioDocument::texts): an ELF of a million leaves makes a
// table of a million of these. The A2L data type is one of the constant
// entries of elf2a2l::a2lDataTypeOf.
struct ElfVariable {
  std::string_view name;
  std::uint64_t address = 0;
  const LeafShape* shape = &LeafShape::none();

  std::int32_t typeIndex() const { return shape->typeIndex; } // past typedefs and qualifiers; -1 when unresolved
  std::uint64_t size() const { return shape->size; }
  bool isBitField() const { return shape->isBitField; }
  std::uint64_t bitMask() const { return shape->bitMask; }
  const TypedefChain& typedefs() const { return shape->typedefs; }
  std::string_view typeText() const { return shape->typeText; } // first typedef, else the C type name
  const elf2a2l::A2lDataType* a2lType() const { return shape->a2lType; }
};

enum class RowStatus : std::uint8_t { Same = 0, Changed = 1, Check = 2, A2lOnly = 3, ElfOnly = 4 };
constexpr int kRowStatusCount = 5;

const char* rowStatusName(RowStatus status); // "same", ..., "?" outside the set

// A row's note. Most rows have none, and an empty note costs a pointer and no
// allocation: a table of a million rows.
class RowNote {
public:
  RowNote() = default;
  RowNote(const RowNote& other) { *this = other; }
  RowNote(RowNote&&) noexcept = default;
  RowNote& operator=(const RowNote& other) { return *this = other.str(); }
  RowNote& operator=(RowNote&&) noexcept = default;
  RowNote& operator=(std::string text);
  RowNote& operator+=(std::string_view text);

  bool empty() const { return !text_; }
  const std::string& str() const;
  const char* c_str() const { return str().c_str(); }
  bool operator==(std::string_view text) const { return str() == text; }

private:
  std::unique_ptr<std::string> text_; // null for no note
};

std::ostream& operator<<(std::ostream& out, const RowNote& note);

// A row's name is its object's or its variable's, which the document keeps
// for as long as the rows it planned from them. A plan has a row for each
// variable and each object: the flags are bits, so that a table of a million
// rows takes 48 bytes a row.
struct VariableRow {
  std::string_view name;
  std::int32_t variableIndex = -1;
  std::int32_t objectIndex = -1;
  RowStatus status = RowStatus::Same;
  bool editable : 1 = false;
  ObjectKind kindNow = ObjectKind::Measurement;
  ObjectKind kindChosen = ObjectKind::Measurement;
  bool add : 1 = false;
  bool ruleApplies : 1 = false;
  // The object's address cannot be compared with the ELF's (an address
  // extension, another address space): the renderer leaves it as written.
  bool keepAddress : 1 = false;
  // One of the objects of a variable whose A2L addresses are all relative to
  // a segment outside the ELF's sections: compared by their layout.
  bool segmentRelative : 1 = false;
  // The object's name is neither an ELF variable nor a data symbol.
  bool notInElf : 1 = false;
  // The long identifier names the type the studio wrote the object for,
  // which its data type or record layout now leaves.
  bool staleLongIdentifier : 1 = false;
  std::int32_t ruleIndex = -1;
  // The address a segment-relative object is to have; its present one when
  // the layout gives no other.
  std::uint32_t segmentAddress = 0;
  RowNote note;
};

// The order of variables and rows: byte-wise, except that a number in
// brackets compares as a number, so "a[2]" comes before "a[10]". Names that
// differ only in leading zeros of such a number are ordered byte-wise.
int compareNames(std::string_view a, std::string_view b);
inline bool nameLess(std::string_view a, std::string_view b) { return compareNames(a, b) < 0; }

// The status as the table shows it: "same (segment-relative)" and "changed
// (layout)" for the objects compared by their layout.
std::string rowStatusText(const VariableRow& row);

// A MODULE whose byte order (its MOD_COMMON's, else its IF_DATA XCP's) is
// not the ELF's. A MOD_COMMON as the studio writes it follows the ELF: the
// BYTE_ORDER value at `position` is replaced by `order`; any other is a
// check, `note` saying why.
struct ByteOrderChange {
  std::int32_t module = 0;  // in the index
  std::uint64_t position = a2l::TextSpan::npos;
  std::uint64_t length = 0; // of the value replaced
  std::string order;        // the ELF's: MSB_LAST or MSB_FIRST
  std::string note;         // "MODULE M: BYTE_ORDER MSB_LAST in MOD_COMMON, the ELF is big-endian (MSB_FIRST)"
};

struct VariableChoice {
  std::optional<bool> add;
  std::optional<ObjectKind> kind;
};

// A file as it was when read: what tells that it changed since.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0; // modification time, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

// Tables of a million entries, filled without a page fault for each 4 KiB.
template <class T>
using LargeTable = std::vector<T, platform::HugePageAllocator<T>>;

class StudioDocument {
public:
  std::filesystem::path elfPath;
  std::unique_ptr<elf::ElfFile> elf;
  std::unique_ptr<elf::DebugInfo> debugInfo;
  VariableTexts texts;               // behind the variables' names, chains and type texts
  LargeTable<ElfVariable> variables; // sorted by name
  std::vector<std::string> warnings; // of the last ELF load
  // The variables each warning is about; none for one about the whole program.
  std::vector<std::vector<std::string>> warningVariables;

  std::filesystem::path a2lPath;
  std::string a2lText;
  a2l::A2lObjectIndex a2lIndex;
  std::optional<a2l::A2lFile> a2l;
  // The loaded file on disk as `a2lText` was read from it or written to it.
  FileStamp a2lStamp;

  RuleSet rules;
  bool overwriteConversions = false;
  bool updateTypes = true;

  LargeTable<VariableRow> rows;
  std::map<std::string, VariableChoice, std::less<>> choices;
  // Counts the changes of `choices`, so that a window can tell whether the
  // choices are those of the session it last read or wrote.
  std::uint64_t choicesRevision = 0;
  // The MODULEs whose byte order is not the ELF's, made by plan().
  std::vector<ByteOrderChange> byteOrderChanges;

  // Rebuilds `rows` from the inputs, the options and `choices`.
  void plan();
  void matchRule(VariableRow& row) const;
  // matchRule with the rule position already found.
  void applyRule(VariableRow& row, int ruleIndex) const;
  // Only rows that may take the choice take it; an index outside `rows` throws
  // std::out_of_range. True when the row's add flag or chosen kind changed.
  bool setAdd(std::size_t row, bool add);
  bool setKind(std::size_t row, ObjectKind kind);

  Result<void> loadElf(const std::filesystem::path& path);
  Result<void> loadA2l(const std::filesystem::path& path);
  // The end of loadA2l, for a text already read back into its index and
  // model: also the in-place update's result, which it has just written to
  // `path`.
  void holdA2l(const std::filesystem::path& path, std::string text, a2l::IndexedA2l read, FileStamp stamp);
  void closeA2l();
  // closeA2l without its plan, for a caller that holds another A2L next: the
  // rows, which name the A2L's objects, are cleared.
  void releaseA2l();
  void applyChoices(const std::map<std::string, bool>& added, const std::map<std::string, ObjectKind>& kinds);

  std::map<std::string, bool> addedChoices() const;
  std::map<std::string, ObjectKind> kindChoices() const;

  // The first MODULE of the loaded model, or null.
  const a2l::Module* firstModule() const;
  // The DWARF type of a variable, or null when it is not resolved.
  const elf::TypeInfo* typeOf(const ElfVariable& variable) const;

private:
  void planByteOrders();
  // The parts of plan(): an object's row by what it names, then the rows
  // of the variables left, then the choices and rules on every row.
  bool compareWithVariable(VariableRow& row, const a2l::A2lObjectEntry& entry, const ElfVariable& v,
                           const elf::ImageAddresses& image, const a2l::Module* module) const;
  void compareWithWhole(VariableRow& row, const a2l::A2lObjectEntry& entry, const elf::GlobalVariable& whole,
                        const a2l::Module* module) const;
  void compareUnpaired(VariableRow& row, const a2l::A2lObjectEntry& entry);
  void mergeVariableRows(LargeTable<VariableRow>& objectRows, const std::vector<bool>& matched, bool sorted,
                         const std::unordered_map<std::uint64_t, std::string_view>& lostAt);
  void applyChoicesAndRules();
  void compareLayouts(LargeTable<VariableRow>& objectRows, const std::vector<std::size_t>& segmentRows,
                      const elf::DebugInfo& info, const elf::ImageAddresses& image) const;
  // Marks the objects the ELF lacks whose bytes reach one of its variables;
  // the names of those objects by their address.
  std::unordered_map<std::uint64_t, std::string_view> placeLostObjects(LargeTable<VariableRow>& objectRows,
                                                                      const elf::ImageAddresses& image,
                                                                      const a2l::Module* module) const;
  // The ELF's data symbols by name, read once per ELF image rather than on
  // every plan.
  const std::unordered_map<std::string, std::uint64_t>& dataSymbols();
  const elf::ElfFile* symbolsOf_ = nullptr;
  std::unordered_map<std::string, std::uint64_t> symbols_;
  // The ELF's section ranges, likewise.
  const elf::ImageAddresses& imageAddresses();
  const elf::ElfFile* imageOf_ = nullptr;
  elf::ImageAddresses image_;
};

// The stamp of an open file, and of the file at a path (none when there is
// no file there).
Result<FileStamp> fileStamp(int descriptor, const std::filesystem::path& path);
Result<std::optional<FileStamp>> fileStamp(const std::filesystem::path& path);

// The BIT_MASK an editable object is to have for its bit-field variable,
// when it differs from the one it has: the field's mask, or 0 for none (a
// mask that covers the whole scalar counts as none). A mask on a variable
// that is no bit-field is the A2L's own (a byte read a few bits at a time)
// and is never changed.
std::optional<std::uint64_t> bitMaskChange(const a2l::A2lObjectEntry& entry, const ElfVariable& variable);
// The object masks part of a variable that is no bit-field in the ELF.
bool maskOnPlainVariable(const a2l::A2lObjectEntry& entry, const ElfVariable& variable);
// "0xF8", or "none" for 0.
std::string bitMaskText(std::uint64_t mask);

// A record layout of the studio's naming ("Q7_RL_" and its data type).
bool isStudioLayout(std::string_view name);
// How the record layout of a VALUE CHARACTERISTIC fits its variable: its
// FNC_VALUES data type compared like a MEASUREMENT's data type (sign, float
// or integer, size; an enumeration's sign as sameDataType allows), the type
// only when `compareTypes` (the document's updateTypes). A layout of the
// studio's, on an editable object of a variable with an A2L data type,
// follows the variable; any other that no longer fits is to be looked at.
struct LayoutFit {
  enum Kind : std::uint8_t { fits, follows, otherSize, otherType };
  Kind kind = fits;
  const a2l::RecordLayout* layout = nullptr; // null: none to compare (fits)
  std::uint64_t layoutSize = 0;
};
LayoutFit layoutFit(const a2l::A2lObjectEntry& entry, std::string_view text, const a2l::Module* module,
                    const ElfVariable& variable, const elf::TypeInfo* type, bool editable, bool compareTypes);
// The table has exactly these entries, in this order.
bool verbalTableHolds(const a2l::CompuVtab& table, const std::vector<elf::Enumerator>& entries);
// An object's verbal table that no longer fits its enumeration: the
// studio's own ("Q7E_X" with "Q7V_X"), whose entries are the enumerators,
// or another whose values are not the enumerators' values. `name` is empty
// when the table fits or the object has none.
struct VerbalTableChange {
  std::string name;
  std::size_t entries = 0;
  bool studioTable = false;
  const a2l::CompuVtab* table = nullptr;
};
VerbalTableChange verbalTableChange(const a2l::Module& module, std::string_view conversion, const elf::TypeInfo* type);
// The long identifier (as written, without its quotes) is the name of a C
// or Rust base type, as the studio writes it for an object without a rule's
// description.
bool namesAType(std::string_view text);
// The long identifier is one the studio writes for an object of the variable
// that no rule describes: its type text, or a base type's name (that of the type
// the variable had when the object was written).
bool studioLongIdentifier(std::string_view text, const ElfVariable& variable);

// The row's conversion rule as one line; empty without a rule.
std::string ruleText(const StudioDocument& doc, const VariableRow& row);
// The object's present conversion as one line; empty without an object.
std::string conversionText(const StudioDocument& doc, const VariableRow& row);

} // namespace q7::studio
