#pragma once

// Making folders through the file layer's calls (FileCalls.h), so that the
// failure tests reach every folder the programs make. Errors have code
// ioError, osError set to the errno of the failed call (ENOTDIR where a
// part of the path is no folder) and the message
// "cannot create <folder>: <reason>", with <folder> the path as given.

#include <filesystem>

#include "platform/Result.h"

namespace q7::platform {

// The folder and every missing folder above it, each with mode 0777 less
// the umask. A folder that is there already is no error.
Result<void> createFolders(const std::filesystem::path& folder);

// The one folder, whose parent must exist. One that is there already fails
// with EEXIST (code alreadyOpen), so that the caller knows a folder it made
// is its own.
Result<void> createFolder(const std::filesystem::path& folder);

} // namespace q7::platform
