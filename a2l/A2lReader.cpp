#include "a2l/A2lReader.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "a2l/BlockCounts.h"
#include "a2l/IfDataXcpReader.h"
#include "a2l/Numbers.h"
#include "a2l/ObjectBuilders.h"
#include "a2l/ParamCursor.h"
#include "platform/RegularFile.h"

namespace q7::a2l {

namespace {

// Only a regular file is read (a directory, a FIFO or /dev/zero is "not a
// file"); a path that cannot be opened is reported like a missing file, with
// the system's reason where it is more than the file's absence (a loop of
// symbolic links, a permission).
Result<std::string> readA2lText(const std::filesystem::path& path) {
  auto file = platform::openRegularFile(path);
  if (!file) {
    const int reason = file.error().osError;
    if (reason == 0) return file.error();
    Error error{ErrorCode::notFound, "cannot open A2L file " + path.string()};
    if (reason != ENOENT) error = errnoError(ErrorCode::notFound, reason, error.message);
    return error;
  }
  auto text = platform::readWholeFile(file.value(), path);
  if (!text) return errnoError(ErrorCode::ioError, text.error().osError, "cannot read A2L file " + path.string());
  return text;
}

// The byte order of UTF-16 text, with or without its byte order mark; none
// for anything else. An A2L file in UTF-8 or an 8-bit code holds no NUL,
// while ASCII in UTF-16 has one in every second byte.
std::optional<std::string_view> utf16ByteOrder(std::string_view text) {
  if (text.starts_with("\xFF\xFE")) return "little-endian";
  if (text.starts_with("\xFE\xFF")) return "big-endian";
  if (text.size() < 4) return std::nullopt;
  if (text[0] != 0 && text[1] == 0 && text[2] != 0 && text[3] == 0) return "little-endian";
  if (text[0] == 0 && text[1] != 0 && text[2] == 0 && text[3] != 0) return "big-endian";
  return std::nullopt;
}

void readModPar(const Block& block, Module& module) {
  const auto& items = block.items;
  for (std::size_t i = 0; i + 2 < items.size(); ++i) {
    if (items[i].isKeyword("SYSTEM_CONSTANT")) {
      module.systemConstants[unescape(items[i + 1].text)] = unescape(items[i + 2].text);
    }
  }
}

// Where the records of one reading go, and what it tells of them.
struct ObjectReading {
  std::vector<std::string>& warnings;
  std::vector<SkippedBlock>& skipped;
  bool keepObjects = true;
  std::vector<std::uint64_t>* objectsRead = nullptr;
  // Blocks that describe objects through types (ASAP2 1.7), which are not read.
  std::uint64_t instances = 0;
  std::uint64_t typedefStructures = 0;

  // The block is left out: its value for callers, its warning for people.
  void skip(const Block& block, std::string reason) {
    skipped.push_back(skippedBlock(block, std::move(reason)));
    warnings.push_back(skippedWarning(skipped.back()));
  }
};

// One warning for every block of the file that describes objects through
// types: how many of each kind, so the user knows why objects are missing.
std::string unreadTypeBlocksWarning(const ObjectReading& reading) {
  std::string counts;
  if (reading.instances != 0) counts = std::to_string(reading.instances) + " INSTANCE";
  if (reading.typedefStructures != 0)
    counts += (counts.empty() ? "" : " and ") + std::to_string(reading.typedefStructures) + " TYPEDEF_STRUCTURE";
  if (counts.empty()) return counts;
  return counts + (reading.instances + reading.typedefStructures == 1
                       ? " block is not read: its objects are not available"
                       : " blocks are not read: their objects are not available");
}

template <class Builder, class Record>
void readObject(const Block& block, std::vector<Record>& into, ObjectReading& reading, Builder build) {
  try {
    Record record = build(block);
    if (reading.objectsRead) reading.objectsRead->push_back(block.sourceBegin);
    if (reading.keepObjects) into.push_back(std::move(record));
  } catch (const ObjectError& error) {
    reading.skip(block, error.reason);
  }
}

template <class Builder, class Record>
void readDefinition(const Block& block, std::vector<Record>& into, ObjectReading& reading, Builder build) {
  try {
    into.push_back(build(block));
  } catch (const ObjectError& error) {
    reading.skip(block, error.reason);
  }
}

void startModule(const Block& block, Module& module) {
  if (!block.items.empty()) module.name = std::string(block.items[0].text);
  if (block.items.size() >= 2 && block.items[1].kind == TokenKind::String) {
    module.longIdentifier = unescape(block.items[1].text);
  }
}

// One child block of a MODULE, by its keyword; object kinds the model does
// not hold are passed over without a word, but for those that describe
// objects through types, which are counted.
void readModuleChild(const Block& child, Module& module, ObjectReading& reading) {
  const std::string_view name = child.name;
  if (name == "MEASUREMENT") {
    readObject(child, module.measurements, reading, parseMeasurement);
  } else if (name == "CHARACTERISTIC") {
    readObject(child, module.characteristics, reading, parseCharacteristic);
  } else if (name == "AXIS_PTS") {
    readObject(child, module.axisPts, reading, parseAxisPts);
  } else if (name == "COMPU_METHOD") {
    readDefinition(child, module.compuMethods, reading, parseCompuMethod);
  } else if (name == "COMPU_TAB") {
    readDefinition(child, module.compuTabs, reading, parseCompuTab);
  } else if (name == "COMPU_VTAB" || name == "COMPU_VTAB_RANGE") {
    readDefinition(child, module.compuVtabs, reading,
                   [&](const Block& b) { return parseCompuVtab(b, name == "COMPU_VTAB_RANGE"); });
  } else if (name == "RECORD_LAYOUT") {
    readDefinition(child, module.recordLayouts, reading, parseRecordLayout);
  } else if (name == "INSTANCE") {
    ++reading.instances;
  } else if (name == "TYPEDEF_STRUCTURE") {
    ++reading.typedefStructures;
  } else if (name == "MOD_PAR") {
    readModPar(child, module);
  } else if (name == "MOD_COMMON") {
    module.byteOrder = ParamCursor{&child}.byteOrder();
  } else if (isIfDataXcp(child)) {
    // A later IF_DATA XCP replaces an earlier one whole; one that fails
    // leaves the earlier one in place.
    try {
      IfDataXcp xcp;
      parseIfDataXcp(child, xcp);
      module.xcp = std::move(xcp);
    } catch (const ObjectError& error) {
      reading.skip(child, error.reason);
    }
  }
}

Module readModule(const Block& block, ObjectReading& reading) {
  Module module;
  startModule(block, module);
  for (const Block& child : block.children) readModuleChild(child, module, reading);
  module.rebuildIndex();
  return module;
}

// Builds the modules of the first top-level PROJECT while the text is read:
// each object block becomes its record as soon as its /end is read and is
// then dropped, so the whole tree of a large file never exists at once.
class StreamingModuleReader {
public:
  StreamingModuleReader(A2lFile& file, ObjectReading& reading, const ObjectBlockCounts& expected)
      : file_(file), reading_(reading), expected_(expected) {}

  // The ClosedBlockHandler; parents[0] is the root.
  bool onClosed(std::span<Block* const> parents, const Block& block) {
    if (parents.size() == 3 && parents[2]->name == "MODULE" && inFirstProject(parents)) {
      if (!moduleOpen_) {
        module_ = Module();
        moduleOpen_ = true;
        if (file_.modules.empty() && reading_.keepObjects) reserveObjects();
      }
      readModuleChild(block, module_, reading_);
      return true;
    }
    if (parents.size() == 2 && block.name == "MODULE" && inFirstProject(parents)) {
      if (!moduleOpen_) module_ = Module();
      moduleOpen_ = false;
      startModule(block, module_);
      module_.rebuildIndex();
      file_.modules.push_back(std::move(module_));
      return true;
    }
    return false;
  }

private:
  // Most files have one MODULE, which gets the whole text's count.
  void reserveObjects() {
    reserveTable(module_.measurements, expected_.measurements);
    reserveTable(module_.characteristics, expected_.characteristics);
    reserveTable(module_.axisPts, expected_.axisPts);
  }

  // parents[1] is open, so it is the root's last child; it is the first
  // PROJECT when no child before it is one. Cached while it stays open.
  bool inFirstProject(std::span<Block* const> parents) {
    const Block& root = *parents[0];
    if (parents[1]->name != "PROJECT") return false;
    if (checkedAt_ != root.children.size()) {
      checkedAt_ = root.children.size();
      firstProject_ = std::none_of(root.children.begin(), root.children.end() - 1,
                                   [](const Block& b) { return b.name == "PROJECT"; });
    }
    return firstProject_;
  }

  A2lFile& file_;
  ObjectReading& reading_;
  const ObjectBlockCounts expected_;
  Module module_;
  bool moduleOpen_ = false;
  std::size_t checkedAt_ = 0;
  bool firstProject_ = false;
};

} // namespace

Result<A2lFile> parse(std::string_view text) { return parse(text, ParseOptions{}); }

Result<A2lFile> parse(std::string_view text, const ParseOptions& options) {
  // Read as 8-bit text it would be a file without any block.
  if (const std::optional<std::string_view> order = utf16ByteOrder(text))
    return Error{ErrorCode::invalidArgument, a2lTextContext(options.source) + "the text is UTF-16 (" +
                                                 std::string(*order) + "), which is not read: save the file as UTF-8"};
  A2lFile file;
  ObjectReading reading{file.warnings, file.skipped, options.keepObjects, options.objectsRead};
  // A reading that keeps no objects needs no room for them.
  StreamingModuleReader reader(file, reading, options.keepObjects ? countObjectBlocks(text) : ObjectBlockCounts{});
  const ClosedBlockObserver& observe = options.observe;
  std::vector<std::string> includes;
  auto tree = parseTree(
      text,
      [&](std::span<Block* const> parents, const Block& block) {
        if (observe) observe(parents, block);
        return reader.onClosed(parents, block);
      },
      &includes, options.source);
  if (!tree) return tree.error();
  // Included files are not read; what they hold is missing from the model.
  std::string notRead;
  for (const std::string& include : includes) {
    file.warnings.push_back("/include " + include + " is not read");
    notRead += (notRead.empty() ? " (" : "; ") + file.warnings.back();
  }
  if (!notRead.empty()) notRead += ")";
  const Block& root = tree.value();

  const auto& items = root.items;
  for (std::size_t i = 0; i + 2 < items.size(); ++i) {
    if (items[i].isKeyword("ASAP2_VERSION")) {
      file.asap2Version.major = lowBits<std::uint16_t>(items[i + 1].number);
      file.asap2Version.minor = lowBits<std::uint16_t>(items[i + 2].number);
    }
  }

  if (const Block* project = root.child("PROJECT")) {
    // Its modules were read while the text was.
    if (!project->items.empty()) file.projectName = std::string(project->items[0].text);
  } else if (root.child("MODULE")) {
    file.warnings.push_back("A2L: no PROJECT block, MODULE blocks read from the top level");
    for (const Block& child : root.children) {
      if (child.name == "MODULE") file.modules.push_back(readModule(child, reading));
    }
  } else if (!root.children.empty()) {
    // A file meant to be included into a MODULE (/include) holds the
    // module's blocks without PROJECT and MODULE around them.
    file.warnings.push_back("A2L: no PROJECT block, top-level blocks read as one module");
    Module module;
    for (const Block& child : root.children) readModuleChild(child, module, reading);
    module.rebuildIndex();
    file.modules.push_back(std::move(module));
  } else {
    return Error{ErrorCode::invalidArgument, a2lTextContext(options.source) + "no PROJECT block" + notRead};
  }
  if (file.modules.empty())
    return Error{ErrorCode::invalidArgument, a2lTextContext(options.source) + "no MODULE block" + notRead};
  if (std::string unread = unreadTypeBlocksWarning(reading); !unread.empty()) file.warnings.push_back(std::move(unread));
  return file;
}

Result<A2lFile> load(const std::filesystem::path& path) {
  auto text = readA2lText(path);
  if (!text) return text.error();
  auto file = parse(text.value());
  if (!file) return withContext(path.filename().string(), file.error());
  return file;
}

} // namespace q7::a2l
