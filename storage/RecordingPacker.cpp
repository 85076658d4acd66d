#include "storage/RecordingPacker.h"

#include "platform/ErrnoText.h"
#include "platform/FileCalls.h"
#include "platform/FileRemoval.h"
#include "platform/FileReplacement.h"
#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "storage/FolderLock.h"
#include "storage/Recording.h"
#include "storage/RecordingPaths.h"
#include "storage/TarFormat.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace q7::storage {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 4194304;

struct Member {
  std::string name; // the file name in UTF-8
  fs::path path;    // as the caller named the directory, for messages
  fs::path source;  // in the resolved directory, to read and remove
};

// The directory with a trailing separator dropped and a last component "."
// or ".." resolved, so that its name and parent are the real ones.
fs::path withoutTrailingSeparator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

fs::path resolvedDirectory(const fs::path& dir) {
  fs::path path = withoutTrailingSeparator(dir);
  const fs::path name = path.filename();
  if (path.empty() || name == "." || name == "..") {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path.empty() ? fs::path(".") : path, error), error);
    if (!error) return withoutTrailingSeparator(resolved);
  }
  return path;
}

// Whether `inner` is `outer` or lies below it, compared component by component.
bool liesWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue; // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path canonicalOrAbsolute(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::absolute(path, error).lexically_normal() : resolved;
}

std::string text(const fs::path& path) { return platform::pathToUtf8(path); }

Error targetExists(const fs::path& target) { return Error{ErrorCode::alreadyOpen, text(target) + " exists already"}; }

// Tar writing on top of the replacement file: after a failed write nothing
// more is written, and finish() reports the first failure.
class PackedOutput {
public:
  explicit PackedOutput(platform::FileReplacement file) : file_(std::move(file)) {}
  void write(const void* data, std::size_t size) {
    if (size != 0) (void)file_.write(data, size);
  }
  void pad(std::uint64_t size) {
    static const std::uint8_t kZeros[kTarBlock] = {};
    const std::size_t padding = static_cast<std::size_t>((kTarBlock - size % kTarBlock) % kTarBlock);
    write(kZeros, padding);
  }
  platform::FileReplacement& file() { return file_; }

private:
  platform::FileReplacement file_;
};

} // namespace

fs::path packedPath(const fs::path& dir) {
  const fs::path resolved = resolvedDirectory(dir);
  fs::path name = resolved.filename();
  if (name.extension() == ".rec") name = name.stem();
  name += ".q7rec";
  return resolved.parent_path() / name;
}

Result<PackOutcome> packRecording(const fs::path& dir, const fs::path& target, const PackProgress& progress,
                                  bool removeDir, const PackNote& tell) {
  const std::string dirText = text(dir);
  // Every note is of something the pack lacks: the directory then stays.
  PackOutcome outcome;
  const PackNote note = [&outcome, &tell](const std::string& line) {
    outcome.leftOut = true;
    if (tell) tell(line);
  };
  const fs::path source = resolvedDirectory(dir);

  auto opened = Recording::open(source);
  if (!opened) return opened.error();
  std::unique_ptr<Recording> original = std::move(opened).value();
  if (original->isPacked()) return Error{ErrorCode::ioError, dirText + " is not a recording directory"};
  // What the reader leaves out of the records is left out of the pack: told
  // as the pack's notes.
  original->setWarningHandler([&note](const Recording::Warning& warning) { note(warning.text); });
  // Held to the end: a writer at work is refused, and none begins meanwhile.
  auto noWriter = FolderLock::againstWriters(source);
  if (!noWriter) {
    if (noWriter.error().code == ErrorCode::alreadyOpen)
      return Error{ErrorCode::alreadyOpen, dirText + " is still being written: a recording writer is at work in it"};
    return noWriter.error();
  }
  // A group whose record file is missing or not read (a header of another
  // group, not a file) has no records in the pack either: told as well.
  for (std::size_t g = 0; g < original->info.groups.size(); ++g)
    for (const FileDamage& damage : original->damagedFiles(static_cast<std::uint16_t>(g)))
      if (damage.records) note(damage.message);
  // What of each record file the reader takes, by file name (0: none is read).
  std::map<std::string, std::uint64_t> recordsTaken;
  for (std::size_t g = 0; g < original->info.groups.size(); ++g) {
    const auto group = static_cast<std::uint16_t>(g);
    recordsTaken[text(recordFilePath(source, group).filename())] = original->recordBytesTaken(group);
  }

  // A packed file never replaces another: the one there may be the only copy
  // of a recording whose folder its own packing removed. This look saves the
  // work; the commit refuses one that appeared meanwhile.
  std::error_code existsError;
  if (fs::exists(fs::symlink_status(target, existsError))) return targetExists(target);

  // The packed file must survive the removal of the directory.
  const fs::path realDir = canonicalOrAbsolute(source);
  if (liesWithin(canonicalOrAbsolute(target), realDir))
    return Error{ErrorCode::invalidArgument, "cannot pack " + dirText + " into itself: " + text(target)};

  std::vector<Member> members;
  std::uint64_t total = 0;
  {
    std::error_code error;
    fs::directory_iterator it(source, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      // A link is not followed: what it names lies outside the recording.
      // Like a subfolder it stays, and keeps the directory.
      const fs::file_status status = it->symlink_status(error);
      if (error) break;
      if (!fs::is_regular_file(status)) continue;
      const std::uint64_t size = fs::file_size(it->path(), error);
      if (error) break;
      const std::string name = text(it->path().filename());
      members.push_back(Member{name, dir / it->path().filename(), it->path()});
      const auto taken = recordsTaken.find(name);
      total += taken != recordsTaken.end() && taken->second > 0 ? std::min(size, taken->second) : size;
    }
    if (error) return Error{ErrorCode::ioError, "cannot read " + dirText + ": " + error.message()};
  }
  // The description first, then the time indexes and pyramid levels, the
  // record files last: a pack cut short (a copy or a download that
  // stopped) keeps the index and pyramid of the records it cuts, so that a
  // glance at it reads as little as at a whole one.
  const auto rank = [](const std::string& name) {
    return name == "meta.json" ? 0 : fs::path(name).extension() == ".rec" ? 2 : 1;
  };
  std::sort(members.begin(), members.end(), [&rank](const Member& a, const Member& b) {
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    return fs::path(a.name) < fs::path(b.name);
  });

  std::string prefix = text(source.filename());
  if (source.filename().extension() != ".rec") prefix += ".rec";
  const std::int64_t mtime = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();

  // What an earlier pack of it left when it was killed: part files no
  // packing at work holds.
  for (const platform::AbandonedFile& file : platform::removeAbandonedReplacements(target)) {
    const std::string what = "the part file of an earlier pack that did not end, " + text(file.path) + " (" +
                             std::to_string(file.size) + " bytes)";
    if (file.removeErrno == 0) logger()->info("recording: removed {}", what);
    else logger()->warn("recording: cannot remove {}: {}", what, platform::errnoText(file.removeErrno));
  }

  auto created = platform::FileReplacement::create(target);
  if (!created) return created.error();
  PackedOutput output(std::move(created).value());

  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::vector<std::uint64_t> memberSizes;
  std::uint64_t done = 0;
  std::array<std::uint8_t, kTarBlock> header{};
  for (const Member& member : members) {
    const std::string memberText = text(member.path);
    auto size = platform::fileSize(member.source);
    if (!size) return Error{ErrorCode::ioError, "cannot read " + memberText};
    if (const auto taken = recordsTaken.find(member.name); taken != recordsTaken.end() && taken->second > 0 && taken->second < *size) {
      note(memberText + ": " + std::to_string(*size - taken->second) + " bytes after offset " +
           std::to_string(taken->second) + " left out, no records the reader takes");
      size = taken->second;
    }
    if (*size > kTarLargestOctalSize) {
      const std::string paxName = "PaxHeaders/" + member.name;
      const std::string record = paxSizeRecord(*size);
      writeTarHeader(header, prefix, paxName.data(), paxName.size(), record.size(), 'x', mtime);
      output.write(header.data(), header.size());
      output.write(record.data(), record.size());
      output.pad(record.size());
    }
    writeTarHeader(header, prefix, member.name.data(), member.name.size(), *size, '0', mtime);
    output.write(header.data(), header.size());

    auto input = platform::openRegularFile(member.source);
    if (!input) return Error{ErrorCode::ioError, "cannot open " + memberText};
    std::uint64_t copied = 0;
    while (copied < *size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, *size - copied));
      const ssize_t got = platform::fileCalls().read(input.value().descriptor(), buffer.get(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const auto n = static_cast<std::size_t>(got);
      output.write(buffer.get(), n);
      copied += n;
      done += n;
      if (progress && !progress(done, total)) return Error{ErrorCode::closed, "packing cancelled"};
    }
    if (copied < *size) return Error{ErrorCode::ioError, "cannot read " + memberText + " completely"};
    output.pad(*size);
    memberSizes.push_back(*size);
  }
  static const std::uint8_t kEnd[2 * kTarBlock] = {};
  output.write(kEnd, sizeof kEnd);
  buffer.reset();
  if (auto finished = output.file().finish(); !finished) return finished.error();

  {
    auto reopened = Recording::open(output.file().temporaryPath());
    if (!reopened) return withContext("packed recording cannot be read", reopened.error());
    const std::unique_ptr<Recording> packed = std::move(reopened).value();
    packed->setWarningHandler([](const Recording::Warning&) {}); // said of the original already
    const Error differs{ErrorCode::ioError, "packed recording differs from " + dirText};
    for (std::size_t g = 0; g < original->info.groups.size(); ++g) {
      const auto group = static_cast<std::uint16_t>(g);
      if (packed->recordCount(group) != original->recordCount(group)) return differs;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto size = packed->packedMemberSize(members[i].name);
      if (!size || *size != memberSizes[i]) return differs;
    }
  }
  original.reset();

  if (auto committed = output.file().commit(platform::ExistingTarget::refuse); !committed) {
    if (committed.error().code == ErrorCode::alreadyOpen) return targetExists(target);
    return committed.error();
  }

  // What the pack lacks may still be in the directory, or be found there.
  if (removeDir && !outcome.leftOut) {
    const auto notRemoved = [&](const Error& error) {
      return Error{ErrorCode::ioError,
                   "packed, but " + dirText + " cannot be removed: " + platform::errnoText(error.osError),
                   error.osError};
    };
    // Only what was packed goes; anything else keeps the directory.
    for (const Member& member : members)
      if (auto removed = platform::removeFile(member.source); !removed) return notRemoved(removed.error());
    if (auto removed = platform::removeEmptyFolder(source); !removed) return notRemoved(removed.error());
  }
  return outcome;
}

} // namespace q7::storage
