#include "studio/A2lExport.h"
#include "studio/LeavesNotInA2l.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "a2l/A2lObjectIndex.h"
#include "platform/ErrnoText.h"
#include "platform/FileCalls.h"
#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

namespace q7::studio {

namespace {

// No write permission for anyone, or none for this user: the user means the
// file to stay as it is (as root, which may write anything, the mode is what
// tells).
bool readOnly(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::error_code error;
  const perms mode = std::filesystem::status(path, error).permissions();
  if (error) return false;
  if ((mode & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) return true;
  return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

// Neither an update nor an export replaces a read-only file; a path where
// no file is yet is free.
Result<void> refuseReadOnly(const std::filesystem::path& path) {
  if (!readOnly(path)) return {};
  return Error{ErrorCode::invalidArgument, platform::pathToUtf8(path) + " is read-only"};
}

// The loaded file as it is on disk now, copied to its backup as safely as
// the update itself writes, a piece at a time rather than read whole beside
// the new text; a failed backup leaves the old one whole.
Result<void> backUp(const std::filesystem::path& target, const std::filesystem::path& backup) {
  auto source = platform::openRegularFile(target);
  if (!source) return source.error();
  auto saved = platform::FileReplacement::create(backup);
  if (!saved) return saved.error();
  std::vector<char> piece(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = platform::fileCalls().read(source.value().descriptor(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errnoError(ErrorCode::ioError, errno, "cannot read " + platform::pathToUtf8(target));
    if (got == 0) break;
    if (auto copied = saved.value().write(piece.data(), static_cast<std::size_t>(got)); !copied) return copied.error();
  }
  return saved.value().commit();
}

} // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, const WriteReport& report) {
  // A FIFO or a device there is refused, and left as it is.
  return platform::replaceFile(path, report.text);
}

Result<WriteReport> exportA2l(const StudioDocument& doc, const std::filesystem::path& path) {
  // Under any of its names (a link, another relative path): an export keeps
  // no backup, so it never replaces the file the user gave.
  std::error_code error;
  if (!doc.a2lPath.empty() && std::filesystem::equivalent(path, doc.a2lPath, error)) {
    const std::string name = platform::pathToUtf8(path);
    return Error{ErrorCode::invalidArgument, name + " is the A2L that was read: update it in place instead (--update, "
                                                    "or \"Update A2L\" in the window), which keeps " + name + ".bak"};
  }
  if (auto writable = refuseReadOnly(path); !writable) return writable.error();
  auto report = renderA2l(doc);
  if (!report) return report.error();
  // A new file without an object would pass for an A2L of the program.
  if (doc.a2lPath.empty() && report.value().added == 0) {
    const std::uint64_t high = report.value().aboveFourGiB;
    return Error{ErrorCode::invalidArgument,
                 "nothing to write to " + platform::pathToUtf8(path) + ": " +
                     (high == 0 ? std::string("no ELF variable is chosen for adding")
                                : "the " + std::to_string(high) +
                                      " variable(s) chosen lie above 4 GiB, where a 32-bit A2L address cannot reach")};
  }
  if (auto written = writeFileAtomically(path, report.value()); !written) return written.error();
  return report;
}

Result<std::optional<std::string>> a2lChangeOnDisk(const StudioDocument& doc) {
  if (doc.a2lPath.empty()) return std::optional<std::string>();
  auto stamp = fileStamp(doc.a2lPath);
  if (!stamp) return stamp.error();
  if (!stamp.value()) return std::optional<std::string>("it is gone");
  std::error_code error;
  if (!std::filesystem::is_regular_file(doc.a2lPath, error)) {
    // What reading it says: not a file, or why it cannot be looked at.
    auto read = platform::readRegularFile(doc.a2lPath);
    if (!read) return read.error();
    return std::optional<std::string>("its kind");
  }
  if (stamp.value()->size != doc.a2lStamp.size) return std::optional<std::string>("its size");
  if (stamp.value()->modifiedNs != doc.a2lStamp.modifiedNs) return std::optional<std::string>("its time");
  // Size and time alike: an edit within the file system's time resolution
  // shows in the bytes.
  auto onDisk = platform::readRegularFile(doc.a2lPath);
  if (!onDisk) return onDisk.error();
  if (onDisk.value() != doc.a2lText) return std::optional<std::string>("its content");
  return std::optional<std::string>();
}

Result<WriteReport> updateA2l(StudioDocument& doc) {
  if (doc.a2lPath.empty()) return Error{ErrorCode::invalidArgument, "no A2L loaded (export a new one instead)"};
  if (auto writable = refuseReadOnly(doc.a2lPath); !writable) return writable.error();
  auto rendered = renderA2l(doc);
  if (!rendered) return rendered.error();
  WriteReport& report = rendered.value();
  report.newLeaves = leavesNotInA2l(doc);
  // Nothing to change: the file and its backup stay as they are.
  if (report.text == doc.a2lText) {
    report.unchanged = true;
    return std::move(report);
  }
  // Looked at last, just before the backup and the write.
  auto changed = a2lChangeOnDisk(doc);
  if (!changed) return changed.error();
  if (changed.value())
    return Error{ErrorCode::invalidArgument, platform::pathToUtf8(doc.a2lPath) + " changed on disk since it was read (" +
                                                 *changed.value() + "): nothing written; read it again to update it"};

  const std::filesystem::path target = doc.a2lPath;
  std::filesystem::path backup = target;
  backup += ".bak";
  if (auto saved = backUp(target, backup); !saved) return saved.error();

  if (auto written = writeFileAtomically(target, report); !written) return written.error();
  auto stamp = fileStamp(target);
  if (!stamp) return stamp.error();
  // The file now holds exactly the text the render has read back, which the
  // document takes as it would read the file, without reading it again. The
  // old index and model describe a file that is gone and go first, so that
  // old and new are not held at once; the old text's room, in memory
  // already, takes the new text, where fresh memory would cost a page fault
  // for each of its pages.
  std::string held = std::move(doc.a2lText);
  doc.releaseA2l();
  auto read = a2l::indexAndParseA2l(report.text);
  if (!read) {
    // Not to be met: the render has read this very text back. The document
    // is then as closeA2l leaves it.
    doc.plan();
    return read.error();
  }
  held.assign(report.text);
  doc.holdA2l(target, std::move(held), std::move(read.value()), stamp.value().value_or(FileStamp{}));
  return std::move(report);
}

} // namespace q7::studio
