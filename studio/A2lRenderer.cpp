#include "studio/A2lRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "a2l/A2lReader.h"
#include "a2l/A2lTextWriter.h"
#include "elf/A2lLimits.h"
#include "elf/A2lNames.h"
#include "platform/HugePageAllocator.h"
#include "platform/ProcessServices.h"

namespace q7::studio {

namespace {

using elf2a2l::formatHex;
using elf2a2l::formatNumber;
using elf2a2l::quoteText;
using elf2a2l::sanitizeIdentifier;

constexpr std::uint64_t kMaxAddress = std::numeric_limits<std::uint32_t>::max();
// How many of the A2L objects the ELF lacks the report names.
constexpr std::size_t kNamedMissing = 5;
// What a new object's block takes beside its name and long identifier, with
// room for a long conversion name and the optional lines.
constexpr std::size_t kObjectBytes = 256;

std::string skeleton(const StudioDocument& doc) {
  const std::string name = sanitizeIdentifier(platform::pathToUtf8(doc.elfPath.stem()));
  const std::string file = platform::pathToUtf8(doc.elfPath.filename());
  const bool little = !doc.elf || doc.elf->littleEndian;
  return "ASAP2_VERSION 1 71\n"
         "/begin PROJECT " + name + " \"\"\n"
         "  /begin MODULE " + name + " " + quoteText("from " + file) + "\n"
         "    /begin MOD_COMMON \"\"\n"
         "      BYTE_ORDER " + std::string(little ? "MSB_LAST" : "MSB_FIRST") + "\n"
         "      ALIGNMENT_BYTE 1\n"
         "    /end MOD_COMMON\n"
         "  /end MODULE\n"
         "/end PROJECT\n";
}

std::string ruleFormat(const ConversionRule& rule) {
  if (!rule.format.empty()) return rule.format;
  return rule.factor == 1.0 && rule.offset == 0.0 ? "%8.0" : "%10.3";
}

std::string ruleMethodBlock(const std::vector<ConversionRule>& rules, int index) {
  const ConversionRule& rule = rules.at(static_cast<std::size_t>(index));
  a2l::A2lCompuMethodText method;
  method.name = compuMethodName(rules, index);
  method.longIdentifier = "q7-a2l-studio rule " + rule.name;
  method.type = a2l::A2lCompuMethodText::Type::Linear;
  method.format = ruleFormat(rule);
  method.unit = rule.unit;
  method.factor = rule.factor;
  method.offset = rule.offset;
  return a2l::compuMethodBlock(method, a2l::A2lBlockEdges::Bare);
}

// An object the render wrote, to be found again in the result: at `offset`
// in the text of patch `patch`, or at `offset` in the working text where
// `patch` is -1 (an object patched in place).
struct WrittenObject {
  std::int64_t patch = -1;
  std::uint64_t offset = 0;
};

// The result of the patches, and where each written object begins in it.
struct PatchedText {
  std::string text;
  std::vector<std::uint64_t> objectsAt; // as `written`, or npos for one a patch overwrote
};

// Calls `piece(data, size, patch, from)` for each piece of the result in
// order: runs of the working text from offset `from` (patch -1) and patch
// texts (their patch's number), the patches in
// ascending order of position (the reverse of `order`, which sorts them
// highest first). That gives what applying them from the end would, without
// moving the tail of a large text once per patch.
template <class Piece>
void forEachPiece(const std::string& text, const std::vector<TextPatch>& patches, const std::vector<std::size_t>& order,
                  Piece piece) {
  std::uint64_t cursor = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const TextPatch& patch = patches[*it];
    const std::uint64_t position = std::min<std::uint64_t>(patch.position, text.size());
    const std::uint64_t length = std::min<std::uint64_t>(patch.length, text.size() - position);
    if (position > cursor) piece(text.data() + cursor, position - cursor, std::int64_t{-1}, cursor);
    cursor = std::max(cursor, position);
    piece(patch.text.data(), patch.text.size(), static_cast<std::int64_t>(*it), cursor);
    cursor = std::max(cursor, position + length);
  }
  if (cursor < text.size()) piece(text.data() + cursor, text.size() - cursor, std::int64_t{-1}, cursor);
}

// Applies the patches. The result is built in the room of the largest patch
// where that patch is most of it (a new file's insertion): fresh memory
// costs a page fault for each of its pages, a move within the room only the
// copy.
PatchedText applyPatches(const std::string& text, std::vector<TextPatch>& patches, const std::vector<std::size_t>& order,
                         const std::vector<WrittenObject>& written) {
  constexpr std::uint64_t npos = a2l::TextSpan::npos;
  PatchedText out{{}, std::vector<std::uint64_t>(written.size(), npos)};
  // Where each piece lands, and with it each written object.
  std::vector<std::uint64_t> patchStart(patches.size(), npos);
  std::vector<std::size_t> inText; // objects of the working text, by their place there
  for (std::size_t k = 0; k < written.size(); ++k)
    if (written[k].patch < 0) inText.push_back(k);
  std::sort(inText.begin(), inText.end(),
            [&](std::size_t a, std::size_t b) { return written[a].offset < written[b].offset; });
  auto nextInText = inText.begin();
  std::uint64_t total = 0;
  std::int64_t largest = -1;
  forEachPiece(text, patches, order, [&](const char*, std::uint64_t size, std::int64_t patch, std::uint64_t from) {
    if (patch >= 0) {
      // An insertion where an object of the working text begins lands before it.
      patchStart[static_cast<std::size_t>(patch)] = total;
      if (largest < 0 || size > patches[static_cast<std::size_t>(largest)].text.size()) largest = patch;
    } else {
      for (; nextInText != inText.end() && written[*nextInText].offset < from + size; ++nextInText)
        if (written[*nextInText].offset >= from) out.objectsAt[*nextInText] = total + (written[*nextInText].offset - from);
    }
    total += size;
  });
  for (std::size_t k = 0; k < written.size(); ++k)
    if (written[k].patch >= 0) out.objectsAt[k] = patchStart[static_cast<std::size_t>(written[k].patch)] + written[k].offset;

  std::string& result = out.text;
  if (largest >= 0 && 2 * patches[static_cast<std::size_t>(largest)].text.size() > total) {
    result = std::move(patches[static_cast<std::size_t>(largest)].text);
    const std::uint64_t before = patchStart[static_cast<std::size_t>(largest)];
    result.reserve(total);
    result.insert(0, before, '\0');
    std::uint64_t at = 0;
    bool passed = false;
    forEachPiece(text, patches, order, [&](const char* data, std::uint64_t size, std::int64_t patch, std::uint64_t) {
      if (patch == largest) {
        passed = true;
      } else if (!passed) {
        result.replace(at, size, data, size);
      } else {
        result.append(data, size);
      }
      at += size;
    });
  } else {
    result = platform::largeString(total);
    forEachPiece(text, patches, order,
                 [&](const char* data, std::uint64_t size, std::int64_t, std::uint64_t) { result.append(data, size); });
  }
  return out;
}

// The name after "/begin KEYWORD" at `at`, for a message.
std::string_view blockNameAt(std::string_view text, std::uint64_t at) {
  if (at >= text.size()) return {};
  std::size_t p = static_cast<std::size_t>(at);
  for (int word = 0; word < 2; ++word) {
    p = text.find_first_of(" \t\r\n", p);
    p = text.find_first_not_of(" \t\r\n", p);
    if (p == std::string_view::npos) return {};
  }
  return text.substr(p, text.find_first_of(" \t\r\n", p) - p);
}

// An object that names its rule's method already: counted as a conversion
// when the method takes other values or its limits had to move.
struct OwnMethodUse {
  std::size_t module = 0;
  int rule = -1;
  bool limitsPatched = false;
};

class Renderer {
public:
  Renderer(const StudioDocument& doc, const std::string& text, const a2l::A2lObjectIndex& index, bool newFile)
      : doc_(doc), text_(text), index_(index), newFile_(newFile), state_(doc) {
    state_.index = &index;
    // Room for what the objects to add take, so that an insertion as large
    // as the file is not moved at each growth.
    std::size_t toAdd = 0;
    std::size_t addedBytes = 0;
    bool madeNames = false;
    for (const VariableRow& row : doc.rows) {
      if (!row.add || row.variableIndex < 0) continue;
      const ElfVariable& v = doc.variables.at(static_cast<std::size_t>(row.variableIndex));
      ++toAdd;
      addedBytes += kObjectBytes + v.name.size() + 2 * v.typeText().size();
      madeNames = madeNames || !elf2a2l::isIdentifier(v.name);
    }
    // Where every name to add is its variable's own and the A2L has no
    // objects, two of them are equal only where their variables' names are,
    // and rows of one name stand side by side (the plan sorts them by name):
    // the name added last is the one to compare with. Otherwise the names are
    // kept in a map, those of the A2L's objects first.
    namesInMap_ = madeNames || !index.objects.empty();
    if (toAdd > 0 && namesInMap_) {
      state_.objectNames.reserve(index.objects.size() + toAdd);
      for (const a2l::A2lObjectEntry& entry : index.objects) state_.objectNames.emplace(entry.name(text), -1);
    }
    for (std::size_t m = 0; m < index.modules.size(); ++m) {
      ModuleWrites& module = state_.modules.emplace_back();
      module.end = index.modules[m].end;
      if (!newFile && doc.a2l) module.model = a2l::modelModule(*doc.a2l, index, static_cast<std::int32_t>(m));
    }
    // New objects go into the first MODULE.
    if (!state_.modules.empty()) {
      state_.modules.front().insertion = platform::largeString(addedBytes);
      state_.modules.front().objectsInInsertion.reserve(toAdd);
    }
  }

  void row(const VariableRow& row);
  void byteOrders();
  void ruleMethods();
  void definitions();
  void missingObjects();
  void sharedNames();
  void notExamined();
  Result<WriteReport> finish();

private:
  void newObject(const VariableRow& row, const ElfVariable& v);
  void sameKind(const VariableRow& row, const ElfVariable& v, const a2l::A2lObjectEntry& e);
  void otherKind(const VariableRow& row, const ElfVariable& v, const a2l::A2lObjectEntry& e);
  // rawType: the data type keyword where the limits are raw values, else empty.
  bool fitKeptLimits(const a2l::A2lObjectEntry& e, const std::optional<elf2a2l::Limits>& range,
                     std::string_view rawType, const std::optional<elf2a2l::Limits>& widenedFrom = std::nullopt);
  void patchBitMask(const a2l::A2lObjectEntry& e, std::uint64_t mask);
  // One limit replaced by `text`, and named in the report with its old text.
  void patchLimit(const a2l::A2lObjectEntry& e, bool upper, std::string text);
  // Whether it moved the object's limits.
  bool rewriteVerbalTable(const a2l::A2lObjectEntry& e, const ElfVariable& v, const a2l::Module& model);
  std::optional<elf2a2l::Limits> conversionRange(const ElfVariable& v, std::string_view conversion, int ownRule) const;
  // physicalLimits of an object written with the rule (-1: none); a rule's
  // min or max that the variable cannot hold is written within its range,
  // and named in the report.
  std::pair<double, double> ruleLimits(std::string_view name, const ElfVariable& v, int ruleIndex);
  // The limits the object is written with, read as the reader reads them.
  std::optional<elf2a2l::Limits> writtenLimits(const a2l::A2lObjectEntry& e) const;
  bool tooHigh(const ElfVariable& v, const std::string& what);
  void needsCheck(const VariableRow& row);
  bool isInputQuantity(std::string_view name) const;
  std::size_t moduleOf(const a2l::A2lObjectEntry& e) const {
    return e.module < 0 ? 0 : static_cast<std::size_t>(e.module);
  }
  std::string name(const a2l::A2lObjectEntry& e) const { return std::string(e.name(text_)); }
  // Takes a name for the variable's new object: none when it was free, else
  // the variable that has it already (-1: an object of the A2L).
  std::optional<std::int32_t> takeName(std::string_view name, std::int32_t variable);
  // Gives back the name taken last, for an object that was not written.
  void releaseName(std::string_view name);
  // Objects of a MODULE the reader reads (a new file's, or one the loaded
  // model holds) are looked for in the result: one in the working text at
  // its place there, one written whole at its place in its patch.
  bool checked(std::size_t module) const { return newFile_ || state_.modules[module].model; }
  void wroteInPlace(std::size_t module, const a2l::A2lObjectEntry& e) {
    if (checked(module)) written_.push_back({-1, e.blockBegin});
  }

  const StudioDocument& doc_;
  const std::string& text_;
  const a2l::A2lObjectIndex& index_;
  const bool newFile_;
  RenderState state_;
  WriteReport report_;
  std::vector<WrittenObject> written_;
  bool namesInMap_ = true;
  struct AddedName {
    std::string_view name;
    std::int32_t variable = -1;
  };
  AddedName lastAdded_;     // without the map: the name added last
  AddedName beforeLast_;    // and the one before it
  std::vector<OwnMethodUse> ownMethods_;
  bool unwritten_ = false; // a change of the row being written was left out
  // Variables to add under one object name (statics of several units,
  // members of namespaces or classes): the first is added.
  struct SharedName {
    std::int32_t first = -1; // the variable added
    std::size_t count = 0;   // the variables of the name
    bool sameName = true;    // all of them have the first one's name
  };
  std::map<std::string, SharedName> sharedNames_;
  std::set<std::pair<std::size_t, int>> rewrittenMethods_; // (module, rule) whose COMPU_METHOD changed
  std::set<std::pair<std::size_t, std::string>> rewrittenTables_; // (module, COMPU_VTAB) written anew
};

bool Renderer::tooHigh(const ElfVariable& v, const std::string& what) {
  if (v.address <= kMaxAddress) return false;
  unwritten_ = true;
  ++report_.aboveFourGiB;
  state_.warnings.push_back(std::string(v.name) + ": address " + formatHex(v.address, 8) + " does not fit 32 bits, " +
                            what);
  return true;
}

// What the plan found to check, and what it found changed but the render
// could not write, is listed for the user.
void Renderer::row(const VariableRow& row) {
  if (row.objectIndex >= 0 && row.status == RowStatus::Check) needsCheck(row);
  if (row.variableIndex < 0) return;
  const ElfVariable& v = doc_.variables.at(static_cast<std::size_t>(row.variableIndex));
  if (row.objectIndex < 0) return newObject(row, v);
  const bool changed = row.status == RowStatus::Changed;
  if (!row.editable || !v.a2lType()) {
    if (changed) needsCheck(row);
    return;
  }
  const a2l::A2lObjectEntry& e = index_.objects.at(static_cast<std::size_t>(row.objectIndex));
  state_.target = moduleOf(e);
  unwritten_ = false;
  // A check stays as it is written, whole: the changes found beside the one
  // the plan could not make would describe the object half by the ELF (a new
  // type at an address left as it was). A kind change the user chose writes
  // the object anew, whole.
  if (row.kindNow != row.kindChosen)
    otherKind(row, v, e);
  else if (row.status != RowStatus::Check)
    sameKind(row, v, e);
  if (changed && unwritten_) needsCheck(row);
}

void Renderer::needsCheck(const VariableRow& row) {
  report_.needsCheck.push_back(std::string(row.name) + ": " + (row.note.empty() ? rowStatusText(row) : row.note.str()));
}

void Renderer::newObject(const VariableRow& row, const ElfVariable& v) {
  if (!row.add || !v.a2lType()) return;
  // Most names are identifiers already and are written as the variable has
  // them; only the others are made identifiers, in a text of their own.
  std::string_view name = v.name;
  if (!elf2a2l::isIdentifier(name)) name = state_.addedNames.emplace_back(sanitizeIdentifier(name));
  if (const std::optional<std::int32_t> holder = takeName(name, row.variableIndex)) {
    if (*holder < 0) {
      state_.warnings.push_back(std::string(name) + ": an object of this name is in the A2L already, not added");
    } else {
      SharedName& shared = sharedNames_[std::string(name)];
      if (shared.count == 0) shared = {*holder, 1, true};
      ++shared.count;
      shared.sameName = shared.sameName && doc_.variables.at(static_cast<std::size_t>(shared.first)).name == v.name;
    }
    return;
  }
  if (tooHigh(v, "not added")) {
    releaseName(name);
    return;
  }
  state_.target = 0; // new objects go into the first MODULE
  const int r = row.ruleApplies ? row.ruleIndex : -1;
  const ConversionRule* rule = r >= 0 ? &doc_.rules.conversions.at(static_cast<std::size_t>(r)) : nullptr;
  const std::string_view longIdentifier = rule && !rule->description.empty() ? std::string_view(rule->description)
                                                                            : v.typeText();
  const auto [lower, upper] = ruleLimits(name, v, r);
  const std::string conversion = enumConversionName(state_, v, r);
  ModuleWrites& module = state_.current();
  std::string& insertion = module.insertion;
  insertion += "    ";
  if (checked(0)) module.objectsInInsertion.push_back(insertion.size());
  appendObject(state_, insertion, name, quoteText(longIdentifier), row.kindChosen, v, conversion, lower, upper);
  insertion += '\n';
  ++report_.added;
}

std::optional<std::int32_t> Renderer::takeName(std::string_view name, std::int32_t variable) {
  if (namesInMap_) {
    const auto [known, fresh] = state_.objectNames.try_emplace(name, variable);
    if (fresh) return std::nullopt;
    return known->second;
  }
  if (lastAdded_.variable >= 0 && lastAdded_.name == name) return lastAdded_.variable;
  beforeLast_ = lastAdded_;
  lastAdded_ = {name, variable};
  return std::nullopt;
}

void Renderer::releaseName(std::string_view name) {
  if (namesInMap_)
    state_.objectNames.erase(name);
  else
    lastAdded_ = beforeLast_;
}

// The physical range of what v holds through the conversion the object
// keeps; for a rule's own method, through the rule's present values.
std::optional<elf2a2l::Limits> Renderer::conversionRange(const ElfVariable& v, std::string_view conversion,
                                                         int ownRule) const {
  const elf2a2l::Limits raw = elf2a2l::rawLimits(doc_.typeOf(v), *v.a2lType(), v.bitMask());
  if (ownRule >= 0) {
    const ConversionRule& rule = doc_.rules.conversions.at(static_cast<std::size_t>(ownRule));
    return elf2a2l::linearLimits(raw, rule.factor, rule.offset);
  }
  return elf2a2l::conversionLimits(raw, state_.modules[state_.target].model, conversion);
}

std::pair<double, double> Renderer::ruleLimits(std::string_view name, const ElfVariable& v, int ruleIndex) {
  const std::pair<double, double> limits = physicalLimits(doc_, v, ruleIndex);
  if (ruleIndex < 0) return limits;
  const ConversionRule& rule = doc_.rules.conversions.at(static_cast<std::size_t>(ruleIndex));
  const double lower = rule.min.value_or(limits.first);
  const double upper = rule.max.value_or(limits.second);
  if (lower == limits.first && upper == limits.second) return limits;
  report_.limits.push_back(std::string(name) + ": " + ruleLabel(rule, ruleIndex) + " gives " + formatNumber(lower) +
                           " .. " + formatNumber(upper) + ", which its type cannot hold: written " +
                           formatNumber(limits.first) + " .. " + formatNumber(limits.second));
  ++report_.ruleLimitsOutside;
  return limits;
}

// Limits the object keeps are moved into the range, where it is known.
// Limits that spanned the whole of `widenedFrom`, what a bit-field held
// before its width changed, span the whole new range.
bool Renderer::fitKeptLimits(const a2l::A2lObjectEntry& e, const std::optional<elf2a2l::Limits>& range,
                             std::string_view rawType, const std::optional<elf2a2l::Limits>& widenedFrom) {
  if (!range) return false;
  const std::optional<elf2a2l::Limits> written = writtenLimits(e);
  if (!written) return false;
  const elf2a2l::Limits kept = *written;
  const elf2a2l::Limits fitted = widenedFrom && kept == *widenedFrom ? *range : elf2a2l::clipLimits(kept, *range);
  if (fitted == kept) return false;
  if (fitted.lower != kept.lower) patchLimit(e, false, a2l::formatA2lLimit(fitted.lower, rawType));
  if (fitted.upper != kept.upper) patchLimit(e, true, a2l::formatA2lLimit(fitted.upper, rawType));
  return true;
}

void Renderer::patchLimit(const a2l::A2lObjectEntry& e, bool upper, std::string text) {
  const a2l::TextSpan span = upper ? e.upperLimitSpan() : e.lowerLimitSpan();
  report_.limits.push_back(name(e) + (upper ? ": upper " : ": lower ") + text_.substr(span.position, span.length) +
                           " -> " + text);
  state_.patches.push_back({span.position, span.length, std::move(text)});
}

std::optional<elf2a2l::Limits> Renderer::writtenLimits(const a2l::A2lObjectEntry& e) const {
  if (!e.lowerLimitSpan().present() || !e.upperLimitSpan().present()) return std::nullopt;
  const std::string lowerText = text_.substr(e.lowerLimitSpan().position, e.lowerLimitSpan().length);
  const std::string upperText = text_.substr(e.upperLimitSpan().position, e.upperLimitSpan().length);
  // A limit too large for a double reads as an infinity, which is no A2L number to write back.
  return elf2a2l::Limits{elf2a2l::finiteLimit(std::strtod(lowerText.c_str(), nullptr)),
                         elf2a2l::finiteLimit(std::strtod(upperText.c_str(), nullptr))};
}

// The BIT_MASK keyword and number replaced, removed (with its line when it
// stands alone there) or added on a line of its own before the block's "/end".
void Renderer::patchBitMask(const a2l::A2lObjectEntry& e, std::uint64_t mask) {
  const std::string line = "BIT_MASK " + formatHex(mask, 2);
  const auto blank = [&](std::uint64_t at) { return text_[at] == ' ' || text_[at] == '\t'; };
  if (e.bitMaskSpan().present() && mask != 0)
    return state_.patches.push_back({e.bitMaskSpan().position, e.bitMaskSpan().length, line});
  if (e.bitMaskSpan().present()) {
    std::uint64_t from = e.bitMaskSpan().position;
    std::uint64_t to = std::min<std::uint64_t>(from + e.bitMaskSpan().length, text_.size());
    std::uint64_t before = from;
    while (before > 0 && blank(before - 1)) --before;
    std::uint64_t after = to;
    while (after < text_.size() && blank(after)) ++after;
    const bool lineStart = before == 0 || text_[before - 1] == '\n';
    std::uint64_t lineEnd = a2l::TextSpan::npos;
    if (after == text_.size()) lineEnd = after;
    else if (text_[after] == '\n') lineEnd = after + 1;
    else if (text_[after] == '\r' && after + 1 < text_.size() && text_[after + 1] == '\n') lineEnd = after + 2;
    if (lineStart && lineEnd != a2l::TextSpan::npos) { // the whole line
      from = before;
      to = lineEnd;
    } else if (lineStart) { // text follows on its line: the blanks after go too
      to = after;
    } else { // after other text: the blanks before go too
      from = before;
    }
    return state_.patches.push_back({from, to - from, std::string()});
  }
  std::uint64_t at = std::min<std::uint64_t>(e.endTagBegin(), text_.size());
  std::uint64_t lineBegin = at;
  while (lineBegin > 0 && blank(lineBegin - 1)) --lineBegin;
  if (lineBegin == 0 || text_[lineBegin - 1] == '\n')
    state_.patches.push_back({lineBegin, 0, "      " + line + "\n"});
  else
    state_.patches.push_back({at, 0, line + " "});
}

void Renderer::sameKind(const VariableRow& row, const ElfVariable& v, const a2l::A2lObjectEntry& e) {
  bool patched = false;
  if (row.segmentRelative && e.addressSpan().present() && row.segmentAddress != e.address) {
    state_.patches.push_back({e.addressSpan().position, e.addressSpan().length, formatHex(row.segmentAddress, 8)});
    ++report_.addresses;
    patched = true;
  } else if (!row.keepAddress && e.addressSpan().present() && v.address != e.address &&
             !tooHigh(v, "address not changed")) {
    state_.patches.push_back({e.addressSpan().position, e.addressSpan().length, formatHex(v.address, 8)});
    ++report_.addresses;
    patched = true;
  }
  const std::string keyword = v.a2lType()->keyword;
  bool typeChanged = false;
  // The data type an object the studio wrote was written for: limits that
  // spanned it span the new type, as a fresh export writes them. Limits of
  // the user's own object are the user's, kept where the new type holds them.
  const elf2a2l::A2lDataType* typeBefore = nullptr;
  if (doc_.updateTypes && e.kind == a2l::A2lObjectKind::Measurement && e.dataTypeSpan().present() &&
      !elf2a2l::sameDataType(e.dataType(text_), keyword, doc_.typeOf(v))) {
    state_.patches.push_back({e.dataTypeSpan().position, e.dataTypeSpan().length, keyword});
    ++report_.types;
    typeChanged = patched = true;
    if (studioLongIdentifier(e.longIdentifier(text_), v)) typeBefore = elf2a2l::a2lDataTypeNamed(e.dataType(text_));
  }
  // A CHARACTERISTIC of a layout the studio wrote takes the studio's layout
  // of its new type, and its limits likewise.
  const a2l::Module* model = state_.current().model;
  if (const LayoutFit layout = layoutFit(e, text_, model, v, doc_.typeOf(v), row.editable, doc_.updateTypes);
      layout.kind == LayoutFit::follows && e.recordLayoutSpan().present()) {
    state_.patches.push_back({e.recordLayoutSpan().position, e.recordLayoutSpan().length, layoutFor(state_, keyword)});
    ++report_.types;
    typeChanged = patched = true;
    typeBefore = elf2a2l::a2lDataTypeNamed(a2l::dataTypeName(layout.layout->fncValues->dataType));
  }
  if (typeChanged && row.staleLongIdentifier && e.longIdentifierSpan().present()) {
    // The span lies inside the quotes.
    const std::string quoted = quoteText(v.typeText());
    state_.patches.push_back(
        {e.longIdentifierSpan().position, e.longIdentifierSpan().length, quoted.substr(1, quoted.size() - 2)});
  }
  const bool limitsFollowTable = model && !row.ruleApplies && rewriteVerbalTable(e, v, *model);
  patched = patched || limitsFollowTable;
  bool maskChanged = false;
  if (const std::optional<std::uint64_t> mask = bitMaskChange(e, v)) {
    patchBitMask(e, *mask);
    ++report_.bitMasks;
    maskChanged = patched = true;
  }
  int ownRule = -1;
  bool conversionPatched = false;
  if (row.ruleApplies && e.conversionSpan().present()) {
    const std::string conversion = enumConversionName(state_, v, row.ruleIndex);
    if (conversion != e.conversion(text_)) {
      state_.patches.push_back({e.conversionSpan().position, e.conversionSpan().length, conversion});
      const auto [lower, upper] = ruleLimits(name(e), v, row.ruleIndex);
      if (e.lowerLimitSpan().present() && e.upperLimitSpan().present()) {
        state_.patches.push_back({e.lowerLimitSpan().position, e.lowerLimitSpan().length, formatNumber(lower)});
        state_.patches.push_back({e.upperLimitSpan().position, e.upperLimitSpan().length, formatNumber(upper)});
      }
      ++report_.conversions;
      conversionPatched = patched = true;
    } else {
      ownRule = row.ruleIndex;
    }
  }
  if (!conversionPatched && !limitsFollowTable && (typeChanged || maskChanged || ownRule >= 0)) {
    // Limits that spanned what the object held before its field or its
    // layout changed span what it holds now.
    std::optional<elf2a2l::Limits> widenedFrom;
    if (maskChanged || (typeChanged && typeBefore)) {
      LeafShape beforeShape = *v.shape;
      if (maskChanged) beforeShape.bitMask = e.bitMask;
      if (typeChanged && typeBefore) beforeShape.a2lType = typeBefore;
      const ElfVariable before{v.name, v.address, &beforeShape};
      widenedFrom = conversionRange(before, e.conversion(text_), ownRule);
    }
    const bool raw = ownRule < 0 && elf2a2l::keepsRawValues(state_.current().model, e.conversion(text_));
    const bool limitsPatched =
        fitKeptLimits(e, conversionRange(v, e.conversion(text_), ownRule), raw ? keyword : "", widenedFrom);
    patched = patched || limitsPatched;
    if (ownRule >= 0) ownMethods_.push_back({state_.target, ownRule, limitsPatched});
  }
  // An object the reader skipped already is not the render's fault when it
  // stays skipped.
  if (patched && e.read) wroteInPlace(state_.target, e);
}

// The studio's verbal table of an enumeration that changed is written anew,
// once for all its objects; limits that spanned the old values span the new.
bool Renderer::rewriteVerbalTable(const a2l::A2lObjectEntry& e, const ElfVariable& v, const a2l::Module& model) {
  const elf::TypeInfo* type = doc_.typeOf(v);
  const VerbalTableChange change = verbalTableChange(model, e.conversion(text_), type);
  if (!change.studioTable) return false;
  const auto valueRange = [](auto begin, auto end, auto value) {
    elf2a2l::Limits range{value(*begin), value(*begin)};
    for (auto it = begin; it != end; ++it) range = {std::min(range.lower, value(*it)), std::max(range.upper, value(*it))};
    return range;
  };
  const elf2a2l::Limits before = valueRange(change.table->entries.begin(), change.table->entries.end(),
                                            [](const a2l::VerbalRange& r) { return r.min; });
  const elf2a2l::Limits after = valueRange(type->enumerators.begin(), type->enumerators.end(),
                                           [](const elf::Enumerator& x) { return static_cast<double>(x.value); });
  const std::optional<elf2a2l::Limits> written = writtenLimits(e);
  const bool follow = written && *written == before && before != after;
  if (follow) {
    if (after.lower != before.lower) patchLimit(e, false, a2l::formatA2lLimit(after.lower, v.a2lType()->keyword));
    if (after.upper != before.upper) patchLimit(e, true, a2l::formatA2lLimit(after.upper, v.a2lType()->keyword));
  }
  if (!rewrittenTables_.emplace(state_.target, change.name).second) return follow;
  const a2l::A2lDefinition* block =
      a2l::findDefinition(index_, static_cast<std::int32_t>(state_.target), "COMPU_VTAB", change.name);
  if (!block) return follow;
  EnumerationTable table{type->enumerators, false, true};
  std::string text = enumerationBlocks(change.name.substr(4), table);
  // The block in the room of the old one, from its "/begin" to its "/end COMPU_VTAB".
  text.erase(0, text.find('/'));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  state_.patches.push_back({block->blockBegin, block->blockEnd - block->blockBegin, std::move(text)});
  ++report_.verbalTables;
  return follow;
}

// Names that the module's axes read their input from: a MEASUREMENT of
// these cannot become a parameter without leaving the axes without input.
bool Renderer::isInputQuantity(std::string_view name) const {
  if (state_.target >= index_.modules.size() || !state_.modules[state_.target].model) return false;
  const std::vector<std::string>& names = index_.modules[state_.target].inputQuantities;
  return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

void Renderer::otherKind(const VariableRow& row, const ElfVariable& v, const a2l::A2lObjectEntry& e) {
  if (e.kind == a2l::A2lObjectKind::Measurement && isInputQuantity(e.name(text_))) {
    state_.warnings.push_back(name(e) + ": the input quantity of an axis, kept a MEASUREMENT");
    return;
  }
  // An address the plan could not compare stays as written, extension and all.
  ElfVariable placed = v;
  std::uint32_t extension = 0;
  if (row.keepAddress) {
    placed.address = row.segmentRelative ? row.segmentAddress : e.address;
    extension = e.addressExtension;
  } else if (tooHigh(v, "kind not changed")) {
    return;
  }
  std::string conversion;
  double lower = 0;
  double upper = 0;
  if (row.ruleApplies && row.ruleIndex >= 0) {
    conversion = enumConversionName(state_, v, row.ruleIndex);
    std::tie(lower, upper) = ruleLimits(name(e), v, row.ruleIndex);
  } else {
    conversion = e.conversion(text_).empty() ? std::string("NO_COMPU_METHOD") : std::string(e.conversion(text_));
    std::tie(lower, upper) = physicalLimits(doc_, v, -1);
    // The limits the object has, as the reader read them.
    if (const std::optional<elf2a2l::Limits> written = e.read ? writtenLimits(e) : std::nullopt) {
      lower = written->lower;
      upper = written->upper;
    }
    // The kept limits, within what the ELF's type holds.
    if (const std::optional<elf2a2l::Limits> range = conversionRange(v, conversion, -1)) {
      const elf2a2l::Limits fitted = elf2a2l::clipLimits({lower, upper}, *range);
      if (fitted.lower != lower) report_.limits.push_back(name(e) + ": lower " + formatNumber(lower) + " -> " +
                                                          formatNumber(fitted.lower));
      if (fitted.upper != upper) report_.limits.push_back(name(e) + ": upper " + formatNumber(upper) + " -> " +
                                                          formatNumber(fitted.upper));
      lower = fitted.lower;
      upper = fitted.upper;
    }
  }
  if (checked(state_.target)) written_.push_back({static_cast<std::int64_t>(state_.patches.size()), 0});
  state_.patches.push_back({e.blockBegin, e.blockEnd() - e.blockBegin,
                            writeObject(state_, name(e), "\"" + std::string(e.longIdentifier(text_)) + "\"",
                                        row.kindChosen, placed, conversion, lower, upper, extension)});
  ++report_.kindChanges;
}

void Renderer::ruleMethods() {
  std::set<std::pair<int, int>> warned;
  for (std::size_t m = 0; m < state_.modules.size(); ++m) {
    ModuleWrites& module = state_.modules[m];
    std::map<std::string, int> writtenMethods; // COMPU_METHOD name -> rule that wrote it
    for (const int i : module.rulesInUse) {
      const std::string name = compuMethodName(doc_.rules.conversions, i);
      if (const auto [first, fresh] = writtenMethods.emplace(name, i); !fresh) {
        if (warned.emplace(first->second, i).second)
          state_.warnings.push_back("rules " + std::to_string(first->second + 1) + " and " + std::to_string(i + 1) +
                                    " both give COMPU_METHOD " + name + "; only rule " +
                                    std::to_string(first->second + 1) + " is written");
        continue;
      }
      const std::string block = ruleMethodBlock(doc_.rules.conversions, i);
      const auto moduleNumber = static_cast<std::int32_t>(m);
      if (const a2l::A2lDefinition* existing = a2l::findDefinition(index_, moduleNumber, "COMPU_METHOD", name)) {
        // A method named after a rule is the rule's: it takes the rule's values.
        if (text_.compare(existing->blockBegin, existing->blockEnd - existing->blockBegin, block) == 0) continue;
        state_.patches.push_back({existing->blockBegin, existing->blockEnd - existing->blockBegin, block});
      } else {
        module.insertion += "    " + block + "\n";
      }
      rewrittenMethods_.emplace(m, i);
    }
  }
  for (const OwnMethodUse& use : ownMethods_)
    if (use.limitsPatched || rewrittenMethods_.count({use.module, use.rule}) != 0) ++report_.conversions;
}

void Renderer::definitions() {
  for (ModuleWrites& module : state_.modules) {
    for (const std::string& name : module.enumerationsInUse)
      module.insertion += enumerationBlocks(name, module.enumerationTypes.at(name));
    for (const auto& [name, keyword] : module.layouts) module.insertion += a2l::recordLayoutBlock(name, keyword);
    if (module.insertion.empty()) continue;
    // At the start of the "/end" line when only blanks stand before it there.
    std::uint64_t p = module.end;
    while (p > 0 && p <= text_.size() && (text_[p - 1] == ' ' || text_[p - 1] == '\t')) --p;
    for (const std::uint64_t offset : module.objectsInInsertion)
      written_.push_back({static_cast<std::int64_t>(state_.patches.size()), offset});
    std::vector<std::uint64_t>().swap(module.objectsInInsertion);
    state_.patches.push_back({p, 0, std::move(module.insertion)});
  }
}

// A MODULE's byte order that is not the ELF's: the studio's MOD_COMMON
// takes the ELF's; another's is listed first among the checks, as every
// object of more than a byte reads wrong through it.
void Renderer::byteOrders() {
  if (newFile_) return;
  for (const ByteOrderChange& change : doc_.byteOrderChanges) {
    if (change.position == a2l::TextSpan::npos) {
      report_.needsCheck.push_back(change.note);
      continue;
    }
    state_.patches.push_back({change.position, change.length, change.order});
    ++report_.byteOrders;
  }
}

void Renderer::notExamined() {
  for (const a2l::A2lDefinition& block : index_.unexamined) report_.notExamined.push_back(block.keyword + " " + block.name);
}

void Renderer::sharedNames() {
  for (const auto& [name, shared] : sharedNames_) {
    const ElfVariable& first = doc_.variables.at(static_cast<std::size_t>(shared.first));
    std::string warning = std::to_string(shared.count) + " variables ";
    // A name that is no A2L identifier ("step::n") is written in another form.
    const std::string written = first.name == name ? std::string() : ", written as " + name;
    warning += shared.sameName ? "named " + std::string(first.name) + written + ": the first, at "
                               : "written as " + name + ": the first, " + std::string(first.name) + " at ";
    state_.warnings.push_back(warning + formatHex(first.address, 8) +
                              ", is added; the others cannot be told apart by name");
  }
}

// The objects the ELF no longer has stay as they are, at addresses that may
// now hold other variables: the report names them.
void Renderer::missingObjects() {
  std::vector<std::int32_t> missing;
  for (const VariableRow& row : doc_.rows) {
    if (row.notInElf && row.objectIndex >= 0) ++report_.notInElf;
    if (row.status == RowStatus::A2lOnly && row.objectIndex >= 0) missing.push_back(row.objectIndex);
  }
  if (missing.empty()) return;
  std::sort(missing.begin(), missing.end());
  std::string warning = std::to_string(missing.size()) + " A2L object(s) not in the ELF, left as they are:";
  for (std::size_t k = 0; k < missing.size() && k < kNamedMissing; ++k)
    warning += (k == 0 ? " " : ", ") + name(index_.objects.at(static_cast<std::size_t>(missing[k])));
  if (missing.size() > kNamedMissing) warning += " and " + std::to_string(missing.size() - kNamedMissing) + " more";
  state_.warnings.push_back(std::move(warning));
}

Result<WriteReport> Renderer::finish() {
  std::vector<TextPatch>& patches = state_.patches;
  // Highest first; patches of one place keep the order they were made in.
  std::vector<std::size_t> order(patches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return patches[a].position > patches[b].position; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const TextPatch& a = patches[order[i - 1]];
    const TextPatch& b = patches[order[i]];
    if (b.length != 0 && b.position + b.length > a.position)
      return Error{ErrorCode::invalidArgument, "overlapping changes in the A2L (internal error)"};
  }
  PatchedText result = applyPatches(text_, patches, order, written_);
  // What only the render needed goes before the result is read back: a new
  // file's objects are all in its one insertion, as large as the result.
  std::vector<TextPatch>().swap(state_.patches);
  std::vector<std::size_t>().swap(order);
  std::unordered_map<std::string_view, std::int32_t>().swap(state_.objectNames);
  std::deque<std::string>().swap(state_.addedNames);
  std::vector<WrittenObject>().swap(written_);

  // The reader's objects are all it needs to say: their records stay unmade.
  std::vector<std::uint64_t> read;
  a2l::ParseOptions options;
  options.keepObjects = false;
  options.objectsRead = &read;
  auto check = a2l::parse(result.text, options);
  if (!check) return withContext("the resulting A2L cannot be read (internal error)", check.error());
  // Every object written must be read back where it was written: a text the
  // reader takes but whose objects it skips would lose them without a word.
  if (!std::is_sorted(read.begin(), read.end())) std::sort(read.begin(), read.end());
  for (const std::uint64_t at : result.objectsAt) {
    if (std::binary_search(read.begin(), read.end(), at)) continue;
    const std::string name(blockNameAt(result.text, at));
    const a2l::SkippedBlock* skipped = a2l::findSkipped(check.value(), at);
    const std::string reason = skipped ? ": " + a2l::skippedWarning(*skipped) : std::string();
    return Error{ErrorCode::invalidArgument,
                 "the resulting A2L cannot be read (internal error): " + name + " does not read back" + reason};
  }
  report_.text = std::move(result.text);
  report_.warnings = std::move(state_.warnings);
  return std::move(report_);
}

// A rule written as a conversion must be one: with factor 0 every raw value
// would show as the offset, and no physical value could be written back.
Result<void> checkAppliedRules(const StudioDocument& doc) {
  std::vector<bool> checked(doc.rules.conversions.size(), false);
  for (const VariableRow& row : doc.rows) {
    if (!row.ruleApplies || row.ruleIndex < 0) continue;
    const auto index = static_cast<std::size_t>(row.ruleIndex);
    if (index >= checked.size() || checked[index]) continue;
    checked[index] = true;
    const ConversionRule& rule = doc.rules.conversions[index];
    if (rule.factor != 0.0) continue;
    const std::string name = rule.name.empty() ? "rule " + std::to_string(index + 1) : "\"" + rule.name + "\"";
    return Error{ErrorCode::invalidArgument,
                 "conversion rule " + name + " has the factor 0: every raw value would show as its offset and no "
                 "value could be written back - give it another factor; nothing written"};
  }
  return {};
}

Result<WriteReport> render(const StudioDocument& doc) {
  if (!doc.debugInfo) return Error{ErrorCode::invalidArgument, "no ELF file loaded"};
  if (auto rules = checkAppliedRules(doc); !rules) return rules.error();
  std::string newText;
  a2l::A2lObjectIndex newIndex;
  const bool newFile = doc.a2lPath.empty();
  if (newFile) {
    newText = skeleton(doc);
    auto indexed = a2l::indexA2l(newText);
    if (!indexed) return indexed.error();
    newIndex = std::move(indexed.value());
  }
  // A loaded text and its index are only read: patches describe the changes.
  const std::string& text = newFile ? newText : doc.a2lText;
  const a2l::A2lObjectIndex& index = newFile ? newIndex : doc.a2lIndex;
  if (index.moduleEnd == a2l::TextSpan::npos || index.modules.empty())
    return Error{ErrorCode::invalidArgument, "the A2L has no MODULE"};

  Renderer renderer(doc, text, index, newFile);
  renderer.byteOrders();
  for (const VariableRow& row : doc.rows) renderer.row(row);
  renderer.sharedNames();
  renderer.notExamined();
  renderer.ruleMethods();
  renderer.definitions();
  renderer.missingObjects();
  return renderer.finish();
}

} // namespace

Result<WriteReport> renderA2l(const StudioDocument& doc) { return render(doc); }

std::string countsText(const WriteReport& r) {
  const auto count = [](std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; };
  const auto more = [&](std::uint64_t n, const char* what) { return n == 0 ? std::string() : ", " + count(n, what); };
  return count(r.addresses, "address(es), ") + count(r.types, "type(s), ") + count(r.bitMasks, "bit mask(s), ") +
         count(r.conversions, "conversion(s), ") + count(r.kindChanges, "kind change(s), ") +
         count(r.added, "object(s) added") + more(r.verbalTables, "verbal table(s)") +
         more(r.byteOrders, "byte order(s)") +
         more(r.notInElf, "object(s) not in the ELF") + more(r.aboveFourGiB, "variable(s) above 4 GiB not written") +
         more(r.limits.size(), "limit(s) moved") + more(r.needsCheck.size(), "object(s) need a check") +
         more(r.notExamined.size(), "object(s) not examined");
}

bool needsALook(const WriteReport& r) {
  return !r.needsCheck.empty() || !r.notExamined.empty() || !r.newLeaves.empty() || r.aboveFourGiB != 0 ||
         r.ruleLimitsOutside != 0;
}

} // namespace q7::studio
