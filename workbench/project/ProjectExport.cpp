#include "workbench/project/ProjectExport.h"

#include <atomic>
#include <cerrno>
#include <vector>

#include <unistd.h>
#include <zip.h>

#include "platform/ErrnoText.h"
#include "platform/FileRemoval.h"
#include "platform/FileReplacement.h"
#include "platform/FolderCreation.h"
#include "platform/ProcessServices.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> exportCounter{0};

std::string foldCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Removes the staging folder on every way out of an export.
class StagingRoot {
public:
  explicit StagingRoot(fs::path path) : path_(std::move(path)) {}
  ~StagingRoot() { (void)platform::removeTree(path_); }
  StagingRoot(const StagingRoot&) = delete;
  StagingRoot& operator=(const StagingRoot&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// A private folder (mode 0700, a fresh name) so that nobody else can place
// files or links into what is zipped.
Result<fs::path> makeStagingRoot() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return Error{ErrorCode::ioError, "cannot export: no temporary folder (" + error.message() + ")"};
  const unsigned number = exportCounter.fetch_add(1);
  std::string pattern = platform::pathToUtf8(
      temp / ("q7_project_" + std::to_string(::getpid()) + "_" + std::to_string(number) + "_XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error{ErrorCode::ioError,
                 "cannot export: cannot create a folder in " + platform::pathToUtf8(temp) + ": " + platform::errnoText(errno)};
  return fs::path(pattern);
}

// Zips the staged files as "<folder>/<name>", each deflated at level 9.
bool writeZip(const fs::path& archivePath, const fs::path& exportFolder, const std::string& folder,
              const std::vector<std::string>& files) {
  int error = 0;
  zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!archive) return false;
  for (const std::string& name : files) {
    zip_source_t* source = zip_source_file(archive, (exportFolder / name).c_str(), 0, -1);
    if (!source) {
      zip_discard(archive);
      return false;
    }
    const zip_int64_t index = zip_file_add(archive, (folder + "/" + name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

} // namespace

std::optional<fs::path> collectProjectFile(ExportState& state, const fs::path& reference, const std::string& subFolder) {
  std::error_code error;
  fs::path key = fs::absolute(reference, error);
  if (error) key = reference;
  if (fs::path canonical = fs::weakly_canonical(key, error); !error) key = std::move(canonical);

  if (auto it = state.copied.find(key); it != state.copied.end()) return state.exportFolder / it->second;
  if (!fs::is_regular_file(key, error)) {
    state.report.missing.push_back(platform::pathToUtf8(reference));
    return std::nullopt;
  }

  const fs::path fileName = key.filename();
  const std::string stem = platform::pathToUtf8(fileName.stem());
  const std::string extension = platform::pathToUtf8(fileName.extension());
  std::string name = subFolder + "/" + platform::pathToUtf8(fileName);
  for (unsigned n = 2; state.usedNames.count(foldCase(name)) != 0; ++n)
    name = subFolder + "/" + stem + "_" + std::to_string(n) + extension;
  // Taken even when the copy fails, so a retry of the same file gets another name.
  state.usedNames.insert(foldCase(name));

  const fs::path target = state.exportFolder / name;
  Result<void> copied = platform::createFolders(state.exportFolder / subFolder);
  if (copied) copied = platform::copyFile(key, target);
  if (!copied) {
    const Error& failed = copied.error();
    state.report.missing.push_back(platform::pathToUtf8(reference) + " (" +
                                   (failed.osError != 0 ? platform::errnoText(failed.osError) : failed.text()) + ")");
    return std::nullopt;
  }
  state.copied.emplace(key, name);
  state.report.files.push_back(name);
  return target;
}

Result<ExportReport> exportProjectZip(const Project& project, const fs::path& zipPath) {
  const std::string folder = platform::pathToUtf8(zipPath.stem());
  // "." and ".." would put the folder beside the staging folder, not in it.
  if (folder.empty() || folder == "." || folder == "..")
    return Error{ErrorCode::invalidArgument, "no file name for the export"};

  auto root = makeStagingRoot();
  if (!root) return root.error();
  const StagingRoot staging(root.value());

  ExportState state;
  state.exportFolder = staging.path() / folder;
  if (auto made = platform::createFolder(state.exportFolder); !made)
    return Error{ErrorCode::ioError, "cannot export: " + made.error().message, made.error().osError};

  Project copy = project;
  copy.recordingsDir = "recordings";
  for (EcuEntry& ecu : copy.ecus) {
    if (ecu.config.a2l.empty()) continue;
    if (auto collected = collectProjectFile(state, ecu.config.a2l, "a2l")) ecu.config.a2l = *collected;
  }
  for (BusEntry& bus : copy.buses) {
    if (bus.dbc.empty()) continue;
    if (auto collected = collectProjectFile(state, bus.dbc, "dbc")) bus.dbc = *collected;
  }

  // References left outside are written absolute: a step out of the staging
  // folder would mean nothing where the zip is unpacked.
  const std::string projectName = folder + ".q7p";
  if (auto written = writeProject(state.exportFolder / projectName, copy, OutsidePaths::absolute); !written)
    return written.error();
  state.report.files.insert(state.report.files.begin(), projectName);

  // The archive is built in the private staging folder and then copied
  // through a temporary file beside the target that replaces it only when
  // complete, so the only file beside the target is that one.
  const std::string zipText = platform::pathToUtf8(zipPath);
  const fs::path staged = staging.path() / "archive.zip";
  if (!writeZip(staged, state.exportFolder, folder, state.report.files))
    return Error{ErrorCode::ioError, "cannot write " + zipText + " (disk full?)"};
  if (auto replaced = platform::copyFile(staged, zipPath); !replaced) return replaced.error();
  return std::move(state.report);
}

} // namespace q7::gui
