/*
 * Deletes files, empty folders and whole trees, and turns the outcome into a Result. Removals go
 * through the fileCalls() table and then removed(), while removeTree looks up types and lists
 * folders with std::filesystem directly. It works depth first: the entries go before their folder.
 */
#include "platform/FileRemoval.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/FileCalls.h"
#include "platform/ProcessServices.h"

namespace q7::platform {

namespace {

Error cannotRemove(const std::filesystem::path& path, int errnum) {
  return errnoError(ErrorCode::ioError, errnum, "cannot remove " + pathToUtf8(path));
}

Result<void> removed(int result, const std::filesystem::path& path) {
  // errno must still be that of the call whose result came in, so nothing may run in between.
  if (result == 0 || errno == ENOENT) return {};
  return cannotRemove(path, errno);
}

} // namespace

Result<void> removeFile(const std::filesystem::path& path) { return removed(fileCalls().unlink(path.c_str()), path); }

Result<void> removeEmptyFolder(const std::filesystem::path& path) {
  return removed(fileCalls().rmdir(path.c_str()), path);
}

Result<void> removeTree(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (error) return cannotRemove(path, error.value());
  // A link to a folder has its own type here, so it is unlinked and not entered.
  if (status.type() != std::filesystem::file_type::directory) return removeFile(path);
  // Listed first: removing while the folder is read may skip entries.
  std::vector<std::filesystem::path> entries;
  std::filesystem::directory_iterator it(path, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  if (error) return cannotRemove(path, error.value());
  for (const std::filesystem::path& entry : entries)
    if (auto gone = removeTree(entry); !gone) return gone;
  // rmdir refuses a folder that gained an entry since the listing, which comes back as an error.
  return removeEmptyFolder(path);
}

} // namespace q7::platform
