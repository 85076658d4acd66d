#pragma once

// Removing files and folders through the file layer's calls (FileCalls.h), so
// that the failure tests reach every removal. A path that is not there is no
// error: what the caller wants gone is gone. Errors have code ioError, osError
// set to the errno of the failed call and the message
// "cannot remove <path>: <reason>", with <path> the one that could not go.

#include <filesystem>

#include "platform/Result.h"

namespace q7::platform {

// A file, a symbolic link (not what it names) or anything else but a folder.
Result<void> removeFile(const std::filesystem::path& path);

// A folder that holds nothing.
Result<void> removeEmptyFolder(const std::filesystem::path& path);

// A folder with all it holds, or a file; symbolic links are removed, never
// followed. Stops at the first failure, leaving the rest.
Result<void> removeTree(const std::filesystem::path& path);

} // namespace q7::platform
