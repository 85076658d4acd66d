#include "workbench/project/ProjectImport.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include "platform/ErrnoText.h"
#include "platform/FileCalls.h"
#include "platform/FileRemoval.h"
#include "platform/FolderCreation.h"
#include "platform/ProcessServices.h"
#include "platform/Utf8Text.h"

namespace q7::gui {

namespace fs = std::filesystem;

namespace {

// Closes the reader on every way out; nothing is ever written to the zip.
class ZipReader {
public:
  explicit ZipReader(zip_t* archive) : archive_(archive) {}
  ~ZipReader() {
    if (archive_) zip_discard(archive_);
  }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  zip_t* get() const { return archive_; }

private:
  zip_t* archive_;
};

// A name that could reach outside the project folder on some system.
bool isRefusedName(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Symbolic links are stored by Unix zip tools as an entry whose mode is a link.
bool isLinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The extension rule of the export: from the last ".", unless it starts the name.
bool hasProjectExtension(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot != std::string::npos && dot != 0 && fileName.compare(dot, std::string::npos, ".q7p") == 0;
}

// Deflate gives at most about 1030 to 1 on a run of zeros; an entry that
// claims more than this is no file a project holds.
constexpr std::uint64_t kMaxRatio = 1000;
constexpr std::uint64_t kRatioCheckedFrom = std::uint64_t{1} << 20;

// Bytes an unprivileged user may still write below the folder, asked of its
// nearest existing ancestor since the destination may not exist yet; empty
// when the system cannot tell.
std::optional<std::uint64_t> freeBytes(const fs::path& folder) {
  std::error_code error;
  fs::path probe = fs::absolute(folder, error);
  if (error) return std::nullopt;
  while (true) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0)
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (!probe.has_relative_path()) return std::nullopt;
    probe = probe.parent_path();
  }
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = platform::fileCalls().write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the entry through the library, which checks its CRC at the end, into
// a new file; never follows a link at the target. The library learns that
// the data is longer than declared only at its end, so the copy asks for one
// byte beyond the declared size and stops there: a header that understates
// its entry cannot fill the disk. On failure, reason may say why.
bool unpackEntry(zip_t* archive, zip_uint64_t index, std::uint64_t declared, const fs::path& out,
                 std::string& reason) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return false;
  const platform::FileCalls& calls = platform::fileCalls();
  const int fd = calls.open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;
  while (ok) {
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), declared - written + 1);
    const zip_int64_t n = zip_fread(entry, buffer.data(), wanted);
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      break;
    } else if (static_cast<std::uint64_t>(n) > declared - written) {
      reason = "more data than the " + std::to_string(declared) + " bytes its header declares";
      ok = false;
    } else {
      ok = writeAll(fd, buffer.data(), static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
  }
  if (ok && written != declared) {
    reason = "less data than the " + std::to_string(declared) + " bytes its header declares";
    ok = false;
  }
  if (zip_fclose(entry) != 0) ok = false;
  if (fd >= 0 && calls.close(fd) != 0) ok = false;
  return ok;
}

struct Entry {
  zip_uint64_t index;
  std::string name;
  std::uint64_t size; // as the central directory declares it
};

} // namespace

Result<fs::path> importProjectZip(const fs::path& zipPath, const fs::path& destination, std::uint64_t sizeLimit) {
  const std::string zipText = platform::pathToUtf8(zipPath);
  const auto refused = [&](const std::string& reason) { return Error{ErrorCode::invalidArgument, zipText + reason}; };

  int openError = 0;
  std::error_code error;
  errno = 0;
  ZipReader reader(fs::is_directory(zipPath, error) ? nullptr : zip_open(zipPath.c_str(), ZIP_RDONLY, &openError));
  if (!reader.get() && (openError == ZIP_ER_NOENT || openError == ZIP_ER_OPEN)) {
    // A file that is missing or cannot be read is no verdict on its content.
    const int errnum = openError == ZIP_ER_NOENT ? ENOENT : errno != 0 ? errno : EIO;
    return Error{openError == ZIP_ER_NOENT ? ErrorCode::notFound : ErrorCode::ioError,
                 "cannot open " + zipText + ": " + platform::errnoText(errnum), errnum};
  }
  if (!reader.get()) return refused(" is not a zip file");
  zip_t* archive = reader.get();

  // First pass: nothing is written until every name and size has passed.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<Entry> entries;
  std::string projectFolder;
  std::string projectFile;
  std::uint64_t total = 0;
  const std::optional<std::uint64_t> available = freeBytes(destination);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Raw: the bytes as stored, not converted from CP437, so that the name
    // checked is the name used.
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || (stat.valid & kNeeded) != kNeeded || !stat.name)
      return refused(": damaged zip file");
    const std::string name = stat.name;
    if (isRefusedName(name)) return refused(": refused entry \"" + name + "\" (outside the project folder)");
    if (!platform::isUtf8(name)) return refused(": refused entry \"" + name + "\" (not UTF-8)");
    if (isLinkEntry(archive, index)) return refused(": refused entry \"" + name + "\" (a link)");
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return refused(": not an exported project (expected one folder)");
    const std::string folder = name.substr(0, slash);
    if (entries.empty()) projectFolder = folder;
    else if (folder != projectFolder) return refused(": not an exported project (expected one folder)");
    const std::string rest = name.substr(slash + 1);
    if (rest.find('/') == std::string::npos && hasProjectExtension(rest)) {
      if (!projectFile.empty()) return refused(": more than one project file");
      projectFile = name;
    }
    const std::string entryText = ": refused entry \"" + name + "\" (";
    // size > 1000 * stored, without the product overflowing
    if (stat.size > kRatioCheckedFrom && (stat.size - 1) / kMaxRatio >= stat.comp_size)
      return refused(entryText + std::to_string(stat.size) + " bytes from " + std::to_string(stat.comp_size) +
                     " stored, more than " + std::to_string(kMaxRatio) + " to 1)");
    if (__builtin_add_overflow(total, stat.size, &total) || total > sizeLimit)
      return refused(entryText + "the project would unpack to more than its limit of " + std::to_string(sizeLimit) +
                     " bytes)");
    if (available && total > *available)
      return Error{ErrorCode::ioError, zipText + entryText + "the project would unpack to more than the " +
                                           std::to_string(*available) + " bytes free in " +
                                           platform::pathToUtf8(destination) + ")"};
    entries.push_back({index, name, stat.size});
  }
  if (projectFile.empty()) return refused(": no project file (.q7p) in the zip");

  const fs::path target = destination / projectFolder;
  const std::string targetText = platform::pathToUtf8(target);
  const auto taken = [&]() {
    return Error{ErrorCode::alreadyOpen, targetText + " exists already - remove or rename it first"};
  };
  if (fs::exists(fs::symlink_status(target, error))) return taken();

  // Second pass. The target is made here, so everything below it is ours.
  Result<void> made = platform::createFolders(destination);
  if (made) made = platform::createFolder(target);
  if (!made) {
    if (made.error().osError == EEXIST) return taken();
    const int errnum = made.error().osError;
    return Error{ErrorCode::ioError, "cannot unpack " + projectFolder + "/ to " + platform::pathToUtf8(destination) +
                                         ": " + made.error().message,
                 errnum};
  }
  for (const Entry& entry : entries) {
    const fs::path out = destination / fs::path(entry.name);
    const bool folderEntry = entry.name.back() == '/';
    std::string reason;
    if (Result<void> folder = platform::createFolders(folderEntry ? out : out.parent_path()); !folder)
      reason = platform::errnoText(folder.error().osError);
    else if (folderEntry)
      continue;
    if (!reason.empty() || !unpackEntry(archive, entry.index, entry.size, out, reason)) {
      (void)platform::removeTree(target);
      return Error{ErrorCode::ioError, "cannot unpack " + entry.name + " to " + platform::pathToUtf8(destination) +
                                           (reason.empty() ? "" : ": " + reason)};
    }
  }
  return destination / fs::path(projectFile);
}

} // namespace q7::gui
