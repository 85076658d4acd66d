#include "platform/FolderCreation.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/FileCalls.h"
#include "platform/ProcessServices.h"

namespace q7::platform {

namespace {

Error cannotCreate(const std::filesystem::path& folder, int errnum) {
  return errnoError(errnum == EEXIST ? ErrorCode::alreadyOpen : ErrorCode::ioError, errnum,
                    "cannot create " + pathToUtf8(folder));
}

// 0 when the path is a folder (links followed), else the errno that says why not.
int notAFolder(const std::filesystem::path& path) {
  struct stat info {};
  if (fileCalls().stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace

Result<void> createFolders(const std::filesystem::path& folder) {
  // The folders that are missing, from the one asked for up to the first
  // that exists; made from the top down.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    if (!at.has_filename()) {
      // A trailing separator, or the root.
      if (at == at.root_path()) break;
      continue;
    }
    const int why = notAFolder(at);
    if (why == 0) break;
    if (why != ENOENT) return cannotCreate(folder, why);
    missing.push_back(at);
    if (at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fileCalls().mkdir(it->c_str(), 0777) == 0) continue;
    const int errnum = errno;
    // Made meanwhile by another: what matters is that it is a folder.
    if (errnum == EEXIST && notAFolder(*it) == 0) continue;
    return cannotCreate(folder, errnum == EEXIST ? ENOTDIR : errnum);
  }
  return {};
}

Result<void> createFolder(const std::filesystem::path& folder) {
  if (fileCalls().mkdir(folder.c_str(), 0777) == 0) return {};
  return cannotCreate(folder, errno);
}

} // namespace q7::platform
