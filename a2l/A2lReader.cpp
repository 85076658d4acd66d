#include "a2l/A2lReader.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "a2l/IfDataXcpReader.h"
#include "a2l/Numbers.h"
#include "a2l/ObjectBuilders.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A directory opens like a file on Linux but reads as nothing; it is refused
// like a missing file.
Result<std::string> readWholeFile(const std::filesystem::path& path) {
  const auto cannotOpen = [&] {
    Error error;
    error.code = ErrorCode::notFound;
    error.message = "cannot open A2L file " + path.string();
    return error;
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return cannotOpen();
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return cannotOpen();

  std::string content;
  if (S_ISREG(info.st_mode) && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return errnoError(ErrorCode::ioError, errno, "cannot read A2L file " + path.string());
  return content;
}

void readModPar(const Block& block, Module& module) {
  const auto& items = block.items;
  for (std::size_t i = 0; i + 2 < items.size(); ++i) {
    if (items[i].isKeyword("SYSTEM_CONSTANT")) {
      module.systemConstants[unescape(items[i + 1].text)] = unescape(items[i + 2].text);
    }
  }
}

template <class Builder, class Record>
void readObject(const Block& block, std::vector<Record>& into, std::vector<std::string>& warnings,
                Builder build) {
  try {
    into.push_back(build(block));
  } catch (const ObjectError& error) {
    warnings.push_back(skippedWarning(block, error.reason));
  }
}

void readModules(const Block& parent, A2lFile& file);

} // namespace

Module parseModule(const Block& block, std::vector<std::string>& warnings) {
  Module module;
  if (!block.items.empty()) module.name = std::string(block.items[0].text);
  if (block.items.size() >= 2 && block.items[1].kind == TokenKind::String) {
    module.longIdentifier = unescape(block.items[1].text);
  }

  for (const Block& child : block.children) {
    const std::string_view name = child.name;
    if (name == "MEASUREMENT") {
      readObject(child, module.measurements, warnings, parseMeasurement);
    } else if (name == "CHARACTERISTIC") {
      readObject(child, module.characteristics, warnings, parseCharacteristic);
    } else if (name == "AXIS_PTS") {
      readObject(child, module.axisPts, warnings, parseAxisPts);
    } else if (name == "COMPU_METHOD") {
      readObject(child, module.compuMethods, warnings, parseCompuMethod);
    } else if (name == "COMPU_TAB") {
      parseCompuTab(child, module, warnings);
    } else if (name == "COMPU_VTAB") {
      readObject(child, module.compuVtabs, warnings, [](const Block& b) { return parseCompuVtab(b, false); });
    } else if (name == "COMPU_VTAB_RANGE") {
      parseCompuVtabRange(child, module, warnings);
    } else if (name == "RECORD_LAYOUT") {
      parseRecordLayout(child, module, warnings);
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
        warnings.push_back(skippedWarning(child, error.reason));
      }
    }
  }
  module.rebuildIndex();
  return module;
}

Result<A2lFile> parse(std::string_view text) {
  auto tree = parseTree(text);
  if (!tree) return tree.error();
  const Block& root = tree.value();

  A2lFile file;
  const auto& items = root.items;
  for (std::size_t i = 0; i + 2 < items.size(); ++i) {
    if (items[i].isKeyword("ASAP2_VERSION")) {
      file.asap2Version.major = lowBits<std::uint16_t>(items[i + 1].number);
      file.asap2Version.minor = lowBits<std::uint16_t>(items[i + 2].number);
    }
  }

  const Block* project = root.child("PROJECT");
  if (project) {
    if (!project->items.empty()) file.projectName = std::string(project->items[0].text);
    readModules(*project, file);
  } else if (root.child("MODULE")) {
    file.warnings.push_back("A2L: no PROJECT block, MODULE blocks read from the top level");
    readModules(root, file);
  } else if (!root.children.empty()) {
    // A file meant to be included into a MODULE (/include) holds the
    // module's blocks without PROJECT and MODULE around them.
    file.warnings.push_back("A2L: no PROJECT block, top-level blocks read as one module");
    Module module = parseModule(root, file.warnings);
    module.name.clear();
    module.longIdentifier.clear();
    file.modules.push_back(std::move(module));
  } else {
    return Error{ErrorCode::invalidArgument, "A2L: no PROJECT block"};
  }
  if (file.modules.empty()) return Error{ErrorCode::invalidArgument, "A2L: no MODULE block"};
  return file;
}

namespace {
void readModules(const Block& parent, A2lFile& file) {
  for (const Block& child : parent.children) {
    if (child.name == "MODULE") file.modules.push_back(parseModule(child, file.warnings));
  }
}
} // namespace

Result<A2lFile> load(const std::filesystem::path& path) {
  auto text = readWholeFile(path);
  if (!text) return text.error();
  auto file = parse(text.value());
  if (!file) {
    Error error = file.error();
    error.message = path.filename().string() + ": " + error.message;
    error.osError = 0;
    error.nativeCode = -1;
    return error;
  }
  return file;
}

} // namespace q7::a2l
