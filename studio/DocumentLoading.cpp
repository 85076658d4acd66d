// Bringing the ELF and A2L files into the document and taking the A2L out.

#include <cerrno>

#include <sys/stat.h>

#include "a2l/A2lReader.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "studio/ElfLeafTable.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

namespace {

// Larger arrays are cut to this many elements by elfLeafTable.
constexpr std::uint64_t kMaxArrayElements = 65536;

FileStamp stampOf(const struct stat& status) {
  // Size in bytes and modification time in nanoseconds: 2 s and 5 ns give 2'000'000'005.
  return {static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

} // namespace

// Asks the open descriptor, so the stamp belongs to the file that was read even if another has
// since taken its path; the path only names it in the error.
Result<FileStamp> fileStamp(int descriptor, const std::filesystem::path& path) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0)
    return errnoError(ErrorCode::ioError, errno, "cannot look at " + platform::pathToUtf8(path));
  return stampOf(status);
}

Result<std::optional<FileStamp>> fileStamp(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A missing file, or a part of the path that is no directory, is an answer and not an error:
    // an empty optional.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStamp>();
    return errnoError(ErrorCode::ioError, errno, "cannot look at " + platform::pathToUtf8(path));
  }
  return std::optional<FileStamp>(stampOf(status));
}

Result<void> StudioDocument::loadElf(const std::filesystem::path& path) {
  auto file = elf::loadElf(path);
  if (!file) return file.error();
  auto newElf = std::make_unique<elf::ElfFile>(std::move(file.value()));
  auto dwarf = elf::readDwarf(*newElf);
  if (!dwarf) return dwarf.error();
  auto newDebugInfo = std::make_unique<elf::DebugInfo>(std::move(dwarf.value()));

  // Built aside, so a failure leaves the document as it was.
  VariableTexts newTexts;
  // Copies, since elfLeafTable appends to both lists. It first brings the second to the length of
  // the first, so entry i of each is about the same warning: after 3 from the debug information,
  // the first from flattening is entry 3 in both.
  std::vector<std::string> newWarnings = newDebugInfo->warnings;
  std::vector<std::vector<std::string>> newWarningVariables = newDebugInfo->warningVariables;
  LargeTable<ElfVariable> loaded =
      elfLeafTable(*newDebugInfo, kMaxArrayElements, newTexts, newWarnings, &newWarningVariables);

  // No error is returned from here on, so the members change together.
  elf = std::move(newElf);
  debugInfo = std::move(newDebugInfo);
  elfPath = path;
  warnings = std::move(newWarnings);
  warningVariables = std::move(newWarningVariables);
  // The rows name the old variables: they go before the texts behind them.
  rows.clear();
  variables = std::move(loaded);
  texts = std::move(newTexts);
  plan();
  return {};
}

Result<void> StudioDocument::loadA2l(const std::filesystem::path& path) {
  const std::string label = path.string();
  auto file = platform::openRegularFile(path);
  if (!file) {
    // An error with an osError becomes notFound whatever that number is; one without it keeps its
    // own code and text.
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open " + label};
    return file.error();
  }
  auto content = platform::readWholeFile(file.value(), path);
  if (!content) return Error{ErrorCode::ioError, "cannot read " + label};
  std::string text = std::move(content.value());
  // Taken after the read: a file that changed while it was read differs
  // from the text in its content, which the update compares too.
  auto stamp = fileStamp(file.value().descriptor(), path);
  if (!stamp) return stamp.error();
  // The messages name the file ("ecu.a2l: line 3: ..."), not "A2L".
  auto read = a2l::indexAndParseA2l(text, label);
  if (!read) return read.error();
  holdA2l(path, std::move(text), std::move(read.value()), stamp.value());
  return {};
}

// Text, index and model must come from one read: planByteOrders accepts a match in the text only
// before the module end that the index gives.
void StudioDocument::holdA2l(const std::filesystem::path& path, std::string text, a2l::IndexedA2l read,
                             FileStamp stamp) {
  a2lPath = path;
  a2lStamp = stamp;
  a2lText = std::move(text);
  a2lIndex = std::move(read.index);
  a2l = std::move(read.model);
  plan();
}

void StudioDocument::closeA2l() {
  releaseA2l();
  plan();
}

// Leaves plan() to the caller; closeA2l runs it right after.
void StudioDocument::releaseA2l() {
  LargeTable<VariableRow>().swap(rows);
  a2lPath.clear();
  a2lStamp = {};
  // The swap gives the buffer back, which clear() would keep allocated.
  std::string().swap(a2lText);
  a2lIndex = a2l::A2lObjectIndex{};
  a2l.reset();
}

// Replaces all earlier choices. A name in both maps gets one entry with both fields set; a name in
// one map leaves the other field as a new entry has it.
void StudioDocument::applyChoices(const std::map<std::string, bool>& added,
                                  const std::map<std::string, ObjectKind>& kinds) {
  choices.clear();
  for (const auto& [name, add] : added) choices[name].add = add;
  for (const auto& [name, kind] : kinds) choices[name].kind = kind;
  ++choicesRevision;
  plan();
}

} // namespace q7::studio
