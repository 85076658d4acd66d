// Bringing the ELF and A2L files into the document and taking the A2L out.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "a2l/A2lReader.h"
#include "elf/ScalarVariable.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

namespace {

constexpr std::uint64_t kMaxArrayElements = 65536;

// The reader's messages start with "A2L" for programs that do not say what
// they read; the studio names the file instead ("ecu.a2l: line 3: ...").
Error inA2lFile(const std::string& file, Error error) {
  std::string_view text = error.message;
  if (text.starts_with("A2L: ")) {
    text.remove_prefix(5);
  } else if (text.starts_with("A2L line ")) {
    text.remove_prefix(4);
  }
  error.message = std::string(text);
  return withContext(file, std::move(error));
}

} // namespace

Result<void> StudioDocument::loadElf(const std::filesystem::path& path) {
  auto file = elf::loadElf(path);
  if (!file) return file.error();
  auto newElf = std::make_unique<elf::ElfFile>(std::move(file.value()));
  auto dwarf = elf::readDwarf(*newElf);
  if (!dwarf) return dwarf.error();
  auto newDebugInfo = std::make_unique<elf::DebugInfo>(std::move(dwarf.value()));

  std::vector<std::string> newWarnings = newDebugInfo->warnings;
  std::vector<ElfVariable> newVariables;
  for (const elf::GlobalVariable& global : newDebugInfo->variables) {
    for (elf::ScalarVariable& scalar : elf::flattenVariables(*newDebugInfo, global, kMaxArrayElements, &newWarnings)) {
      ElfVariable v;
      v.name = std::move(scalar.name);
      v.address = scalar.address;
      v.size = scalar.size;
      v.typeIndex = scalar.type;
      v.typedefs = std::move(scalar.typedefs);
      v.bitMask = scalar.bitMask;
      v.isBitField = scalar.isBitField;
      v.typeText = !v.typedefs.empty() ? v.typedefs.front() : elf::typeName(*newDebugInfo, v.typeIndex);
      if (v.typeIndex >= 0 && static_cast<std::size_t>(v.typeIndex) < newDebugInfo->types.size())
        v.a2lType = elf2a2l::a2lTypeOf(newDebugInfo->types[static_cast<std::size_t>(v.typeIndex)], v.size);
      newVariables.push_back(std::move(v));
    }
  }
  // Stable, so two statics of one name keep the order of the debug information.
  std::stable_sort(newVariables.begin(), newVariables.end(),
                   [](const ElfVariable& a, const ElfVariable& b) { return a.name < b.name; });

  elf = std::move(newElf);
  debugInfo = std::move(newDebugInfo);
  elfPath = path;
  warnings = std::move(newWarnings);
  variables = std::move(newVariables);
  plan();
  return {};
}

Result<void> StudioDocument::loadA2l(const std::filesystem::path& path) {
  const std::string label = path.string();
  // A directory reads as an empty text and /dev/zero as one without end.
  std::error_code statusError;
  const std::filesystem::file_status status = std::filesystem::status(path, statusError);
  if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return Error{ErrorCode::invalidArgument, label + ": not a file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{ErrorCode::notFound, "cannot open " + label};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Error{ErrorCode::ioError, "cannot read " + label};
  std::string text = std::move(buffer).str();
  auto index = a2l::indexA2l(text);
  if (!index) return inA2lFile(label, index.error());
  auto model = a2l::parse(text);
  if (!model) return inA2lFile(label, model.error());
  a2lPath = path;
  a2lText = std::move(text);
  a2lIndex = std::move(index.value());
  a2l = std::move(model.value());
  plan();
  return {};
}

void StudioDocument::closeA2l() {
  a2lPath.clear();
  a2lText.clear();
  a2lIndex = a2l::A2lObjectIndex{};
  a2l.reset();
  plan();
}

void StudioDocument::applyChoices(const std::map<std::string, bool>& added,
                                  const std::map<std::string, ObjectKind>& kinds) {
  choices.clear();
  for (const auto& [name, add] : added) choices[name].add = add;
  for (const auto& [name, kind] : kinds) choices[name].kind = kind;
  plan();
}

} // namespace q7::studio
