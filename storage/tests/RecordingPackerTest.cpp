/*
 * Packs real recordings from a temporary directory with packRecording and checks what is left on
 * disk: the archive, the source directory and part files. Archives are read back through
 * Recording::open, and in places by the plain tar header walk in members(), which shares no code
 * with the packer. The last bool argument asks for removal of the source, so false is passed where
 * a successful pack must leave the directory in place. The progress callback doubles as a hook
 * into a running pack: returning false cancels it, and one test creates a rival target from inside
 * it.
 */
#include "storage/RecordingPacker.h"

#include "storage/MetaJson.h"
#include "storage/Recording.h"
#include "storage/RecordingWriter.h"
#include "storage/TarFormat.h"
#include "storage/tests/RecordingFixtures.h"
#include "platform/FileReplacement.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace q7::storage {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

// Sorted because directory_iterator gives no fixed order. Hidden names are included, so a part
// file left behind makes a comparison of the parent directory fail. Subfolders are named but not
// entered.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Member names and prefixes of an archive, in order.
std::vector<std::string> members(const fs::path& archive) {
  const std::string data = readFile(archive);
  std::vector<std::string> names;
  // A rest shorter than one 512 byte header ends the walk.
  for (std::size_t at = 0; at + 512 <= data.size();) {
    const char* h = data.data() + at;
    // A block of zeros marks the end of the archive. Without this stop the size field would hold
    // no digits and stoull would throw.
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) break;
    // The prefix field has 155 bytes at offset 345 and the name 100 bytes at offset 0. A full
    // field has no closing zero, hence strnlen with the field's length.
    names.push_back(std::string(h + 345, strnlen(h + 345, 155)) + "/" + std::string(h, strnlen(h, 100)));
    // The size is octal text of 11 digits.
    const std::uint64_t size = std::stoull(std::string(h + 124, 11), nullptr, 8);
    // Contents are padded to whole blocks: a member of 300 bytes moves the walk on by 512 + 512 =
    // 1024, an empty one by its header alone.
    at += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

TEST(RecordingPacker, PackedPathNamesTheFileBesideTheDirectory) {
  EXPECT_EQ(packedPath("/data/rec/run1.rec"), fs::path("/data/rec/run1.q7rec"));
  EXPECT_EQ(packedPath("/data/run1"), fs::path("/data/run1.q7rec"));
  EXPECT_EQ(packedPath("/data/run1/"), fs::path("/data/run1.q7rec"));
  // Only the lower case ending is replaced; any other is kept and the new one added behind it.
  EXPECT_EQ(packedPath("/data/run1.REC"), fs::path("/data/run1.REC.q7rec"));
  EXPECT_EQ(packedPath("a.b.rec"), fs::path("a.b.q7rec"));
  // The path is normalized before its name is taken, or the last component would be "." here and
  // ".." below.
  EXPECT_EQ(packedPath("/data/run1/."), fs::path("/data/run1.q7rec"));
  EXPECT_EQ(packedPath("/data/run1/sub/.."), fs::path("/data/run1.q7rec"));
}

TEST(RecordingPacker, PacksVerifiesAndRemovesTheDirectory) {
  TempDir dir;
  test::writeFloats(dir / "run1.rec", 300);
  // Contents and sizes are taken before packing, since the directory is gone afterwards.
  const std::string record = readFile(dir / "run1.rec/g0000.rec");
  std::uint64_t expectedTotal = 0;
  for (const auto& entry : fs::directory_iterator(dir / "run1.rec")) expectedTotal += entry.file_size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // Source and target are both derived from a path with a trailing slash, which must change
  // neither the archive's name nor the prefix of its members.
  auto packed = packRecording(dir / "run1.rec/", packedPath(dir / "run1.rec/"), [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  }, true);
  ASSERT_TRUE(packed.ok()) << packed.error().message;
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"run1.q7rec"});
  // The order is fixed: meta.json first, the record file last, the others by name between them.
  // 300 records give a second pyramid level, which the tests with 40 records do not reach.
  EXPECT_EQ(members(dir / "run1.q7rec"),
            (std::vector<std::string>{"run1.rec/meta.json", "run1.rec/g0000.sum", "run1.rec/g0000.tix",
                                      "run1.rec/g0000.tsum", "run1.rec/g0000_L1.pyr", "run1.rec/g0000_L2.pyr", "run1.rec/g0000.rec"}));
  // Files this small take one call each, so seven members give seven calls.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls.back().first, calls.back().second);
  EXPECT_EQ(calls.back().second, expectedTotal);
  EXPECT_EQ(fs::file_size(dir / "run1.q7rec") % 512, 0u);

  auto opened = Recording::open(dir / "run1.q7rec");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value()->recordCount(0), 300u);
  // The string from readFile lives until the end of this statement, which covers the call that
  // reads its bytes.
  const auto entry = readTarMembers(reinterpret_cast<const std::uint8_t*>(readFile(dir / "run1.q7rec").data()),
                                    fs::file_size(dir / "run1.q7rec"), "");
  ASSERT_TRUE(entry.ok());
  // Entries are keyed by the bare file name, without the "run1.rec/" prefix.
  EXPECT_EQ(entry.value().entries.at("g0000.rec").size, record.size());
}

TEST(RecordingPacker, KeepsTheDirectory) {
  TempDir dir;
  test::writeFloats(dir / "run", 40);
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, false).ok());
  EXPECT_EQ(listing(dir / "run"), (std::vector<std::string>{"g0000.rec", "g0000.sum", "g0000.tix", "g0000.tsum", "g0000_L1.pyr", "meta.json"}));
  EXPECT_TRUE(Recording::open(dir / "run.q7rec").ok());
  // The prefix names a directory with ".rec".
  EXPECT_EQ(members(dir / "run.q7rec").front(), "run.rec/meta.json");
}

// The file there may be the only copy of another recording: packing refuses
// it, whatever it is, and touches neither it nor the directory.
TEST(RecordingPacker, NeverReplacesAnExistingTarget) {
  TempDir dir;
  test::writeFloats(dir / "run", 40);
  writeFile(dir / "run.q7rec", "old");
  // A link to nothing: a check that follows links would find no file and take the name for free.
  fs::create_symlink(dir / "nowhere", dir / "dangling.q7rec");
  for (const char* name : {"run.q7rec", "dangling.q7rec"}) {
    bool called = false;
    auto refused = packRecording(dir / "run", dir / name, [&](std::uint64_t, std::uint64_t) {
      called = true;
      return true;
    }, true);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().code, ErrorCode::alreadyOpen);
    EXPECT_EQ(refused.error().message, (dir / name).string() + " exists already");
    EXPECT_FALSE(called) << "nothing is packed";
  }
  EXPECT_EQ(readFile(dir / "run.q7rec"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.q7rec"));
  EXPECT_EQ(listing(dir / "run"), (std::vector<std::string>{"g0000.rec", "g0000.sum", "g0000.tix", "g0000.tsum", "g0000_L1.pyr", "meta.json"}));

  // A target that appears while the packing runs is not replaced either.
  auto raced = packRecording(dir / "run", dir / "late.q7rec", [&](std::uint64_t done, std::uint64_t total) {
    // The last progress call comes after the early check for a target has passed, so only the step
    // that puts the finished archive in place can still notice this file.
    if (done == total) writeFile(dir / "late.q7rec", "late");
    return true;
  }, true);
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().message, (dir / "late.q7rec").string() + " exists already");
  EXPECT_EQ(readFile(dir / "late.q7rec"), "late");
  // No temporary file is left beside them.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"dangling.q7rec", "late.q7rec", "run", "run.q7rec"}));
  // Removal was asked for in each of these packs, yet a refused one must leave the source
  // readable.
  EXPECT_EQ(Recording::open(dir / "run").value()->recordCount(0), 40u);
}

TEST(RecordingPacker, ProgressCountsContentsOnly) {
  TempDir dir;
  fs::create_directory(dir / "r");
  RecordingInfo info;
  info.source = "x";
  {
    TempDir probe;
    ASSERT_TRUE(writeMeta(probe.path(), info).ok());
    // Brings meta.json to exactly 300 bytes: if it has 120 with the one "x", the source becomes
    // 181 characters, 180 more than before. This relies on each character adding one byte and on
    // the probe being no larger than 300 bytes.
    info.source.assign(300 - readFile(probe / "meta.json").size() + 1, 'x');
  }
  ASSERT_TRUE(writeMeta(dir / "r", info).ok());
  ASSERT_EQ(fs::file_size(dir / "r/meta.json"), 300u);
  ASSERT_TRUE(packRecording(dir / "r", dir / "meta-only.q7rec", {}, false).ok());
  // 512 for the header, 300 padded to 512, and two closing zero blocks of 512 each.
  EXPECT_EQ(fs::file_size(dir / "meta-only.q7rec"), 2048u);

  writeFile(dir / "r/extra.bin", std::string(5000, 'e'));
  fs::create_directory(dir / "r/sub");
  writeFile(dir / "r/empty", "");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ASSERT_TRUE(packRecording(dir / "r", dir / "r.q7rec", [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  }, false).ok());
  // The total is 300 + 5000, without headers or padding. The empty file causes no call, and the
  // subfolder gives neither a call nor a member.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300, 5300}, {5300, 5300}}));
  EXPECT_EQ(members(dir / "r.q7rec"), (std::vector<std::string>{"r.rec/meta.json", "r.rec/empty", "r.rec/extra.bin"}));
}

TEST(RecordingPacker, CancelLeavesEverythingAsItWas) {
  TempDir dir;
  test::writeFloats(dir / "run", 40);
  int calls = 0;
  auto cancelled = packRecording(dir / "run", dir / "run.q7rec", [&](std::uint64_t, std::uint64_t) {
    ++calls;
    return false;
  }, true);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, ErrorCode::closed);
  EXPECT_EQ(cancelled.error().message, "packing cancelled");
  // The first false ends the packing; the callback is not asked again for the remaining files.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"run"}));
  EXPECT_EQ(Recording::open(dir / "run").value()->recordCount(0), 40u);
}

TEST(RecordingPacker, Refusals) {
  TempDir dir;
  test::writeFloats(dir / "run", 20);
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, false).ok());

  // An archive can be opened as a recording, but only a directory can be packed.
  auto packedFile = packRecording(dir / "run.q7rec", dir / "again.q7rec", {}, false);
  ASSERT_FALSE(packedFile.ok());
  EXPECT_EQ(packedFile.error().code, ErrorCode::ioError);
  EXPECT_EQ(packedFile.error().message, (dir / "run.q7rec").string() + " is not a recording directory");

  auto missing = packRecording(dir / "none", dir / "none.q7rec", {}, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no recording in " + (dir / "none").string() + ": cannot open " +
                                        (dir / "none/meta.json").string() + ": No such file or directory");

  // The archive would lie among the files it is made from, and removal of the source is asked for
  // as well.
  auto inside = packRecording(dir / "run", dir / "run/self.q7rec", {}, true);
  ASSERT_FALSE(inside.ok());
  EXPECT_NE(inside.error().message.find("into itself"), std::string::npos);
  EXPECT_EQ(listing(dir / "run"), (std::vector<std::string>{"g0000.rec", "g0000.sum", "g0000.tix", "g0000.tsum", "g0000_L1.pyr", "meta.json"}));

  auto noFolder = packRecording(dir / "run", dir / "nowhere/run.q7rec", {}, true);
  ASSERT_FALSE(noFolder.ok());
  // The message names the target the caller gave, not the temporary file beside it.
  EXPECT_EQ(noFolder.error().message,
            "cannot write " + (dir / "nowhere/run.q7rec").string() + ": No such file or directory");
  EXPECT_TRUE(fs::exists(dir / "run/meta.json"));
}

// Only the packed files go; a subfolder keeps the directory, and says so.
TEST(RecordingPacker, ExtraSubfolderKeepsTheDirectory) {
  TempDir dir;
  test::writeFloats(dir / "run", 20);
  fs::create_directories(dir / "run/notes");
  writeFile(dir / "run/notes/a.txt", "keep");
  auto packed = packRecording(dir / "run", dir / "run.q7rec", {}, true);
  // The result is an error although the archive is complete, so a caller must not read every
  // failure as "nothing was packed".
  ASSERT_FALSE(packed.ok());
  // rfind with position 0 tests for a prefix; the reason that follows is left open.
  EXPECT_EQ(packed.error().message.rfind("packed, but " + (dir / "run").string() + " cannot be removed: ", 0), 0u)
      << packed.error().message;
  // The packed files are already gone, so the archive is now their only copy.
  EXPECT_EQ(listing(dir / "run"), std::vector<std::string>{"notes"});
  EXPECT_EQ(readFile(dir / "run/notes/a.txt"), "keep");
  EXPECT_EQ(Recording::open(dir / "run.q7rec").value()->recordCount(0), 20u);
}

// A link in the folder is not followed: what it names stays out of the
// pack, and the link keeps the directory as a subfolder does.
TEST(RecordingPacker, ALinkIsNotFollowed) {
  TempDir dir;
  test::writeFloats(dir / "run", 20);
  writeFile(dir / "outside.txt", "not of the recording");
  fs::create_symlink(dir / "outside.txt", dir / "run/extra.txt");
  auto packed = packRecording(dir / "run", dir / "run.q7rec", {}, true);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error().message.rfind("packed, but " + (dir / "run").string() + " cannot be removed: ", 0), 0u)
      << packed.error().message;
  EXPECT_EQ(listing(dir / "run"), std::vector<std::string>{"extra.txt"});
  // Tar stores contents uncompressed, so a plain search of the archive's bytes would find the text
  // of the linked file.
  EXPECT_EQ(readFile(dir / "run.q7rec").find("not of the recording"), std::string::npos);
  EXPECT_EQ(Recording::open(dir / "run.q7rec").value()->recordCount(0), 20u);
}

// A group whose record file is missing or not a file has no records in the
// pack either: the pack's notes say so, once per group, and the directory
// stays though its removal was asked for; a whole recording has none.
TEST(RecordingPacker, AGroupWithoutRecordsIsTold) {
  TempDir dir;
  RecordingInfo info = test::floatRecording();
  // The copy becomes group 1, whose files are named g0001.
  info.groups.push_back(info.groups[0]);
  info.groups[1].name = "second";
  test::writeFloats(dir / "whole", 20, info);
  std::vector<std::string> notes;
  const auto collect = [&notes](const std::string& text) { notes.push_back(text); };
  const auto whole = packRecording(dir / "whole", dir / "whole.q7rec", {}, true, collect);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole.value().leftOut);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_FALSE(fs::exists(dir / "whole"));

  test::writeFloats(dir / "run", 20, info);
  // Two ways to lack records: group 0 has no record file at all, group 1 has a directory under
  // that name.
  fs::remove(dir / "run/g0000.rec");
  fs::remove(dir / "run/g0001.rec");
  fs::create_directory(dir / "run/g0001.rec");
  const auto lacking = packRecording(dir / "run", dir / "run.q7rec", {}, true, collect);
  // Packing still succeeds; leftOut and the notes tell that the archive is incomplete.
  ASSERT_TRUE(lacking.ok());
  EXPECT_TRUE(lacking.value().leftOut);
  EXPECT_TRUE(fs::exists(dir / "run/meta.json"));
  EXPECT_TRUE(fs::exists(dir / "run.q7rec"));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "missing record file " + (dir / "run/g0000.rec").string() + ": its group has no records",
                       (dir / "run/g0001.rec").string() + ": not a file: its group has no records"}));
}

// A pack killed before its end leaves its hidden part file: the next pack
// of the folder removes it, but never one that a packing at work holds.
TEST(RecordingPacker, PartFilesOfKilledPacksAreRemoved) {
  TempDir dir;
  test::writeFloats(dir / "run", 20);
  const auto partFiles = [&] {
    std::vector<std::string> names;
    for (const std::string& name : listing(dir.path()))
      if (name.starts_with(".run.q7rec.tmp-")) names.push_back(name);
    return names;
  };
  q7::test::ChildProcess packing([&dir] {
    // Stands for a packing at work: the part file is held as long as this object lives, and the
    // endless pause keeps it in scope.
    auto part = platform::FileReplacement::create(dir / "run.q7rec");
    if (!part || !part.value().write("part of a pack")) return 1;
    std::fputs("writing\n", stdout);
    // The parent waits for this line to know that the part file exists. Without the flush it could
    // stay in the buffer, as the child never returns.
    std::fflush(stdout);
    for (;;) ::pause(); // until the test kills it
  });
  ASSERT_TRUE(packing.waitForOutput("writing\n"));
  const std::vector<std::string> held = partFiles();
  ASSERT_EQ(held.size(), 1u);
  // First a pack to another target, then one to the same target: neither may take the held part
  // file away.
  ASSERT_TRUE(packRecording(dir / "run", dir / "other.q7rec", {}, false).ok());
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, false).ok());
  EXPECT_EQ(partFiles(), held) << "a part file held by a packing at work stays";

  // SIGKILL cannot be caught, so no destructor removes the part file, while the hold on it ends
  // with the process.
  packing.signal(SIGKILL);
  ASSERT_EQ(packing.wait(), 128 + SIGKILL);
  // The earlier archive must go first, or the next pack would be refused for its existing target.
  fs::remove(dir / "run.q7rec");
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, true).ok());
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"other.q7rec", "run.q7rec"}));
  EXPECT_EQ(Recording::open(dir / "run.q7rec").value()->recordCount(0), 20u);
}

// A full disk, simulated with the file size limit: the walk runs to its end
// without further writes, then the part file is removed.
TEST(RecordingPacker, FullDiskRemovesThePartFile) {
  TempDir dir;
  test::writeFloats(dir / "run", 3000);
  std::uint64_t lastDone = 0;
  // Starts unequal to lastDone, so the comparison below fails if the callback never runs.
  std::uint64_t lastTotal = 1;
  // The lambda bounds the life of the limit: the recording is written before it and the checks run
  // after it is lifted.
  auto packed = [&] {
    const q7::test::FileSizeLimit limit(20000);
    EXPECT_TRUE(limit.active());
    return packRecording(dir / "run", dir / "run.q7rec", [&](std::uint64_t done, std::uint64_t total) {
      lastDone = done;
      lastTotal = total;
      return true;
    }, true);
  }();
  ASSERT_FALSE(packed.ok());
  // The text is that of the file size limit; a disk that is really full reports another error.
  EXPECT_EQ(packed.error().message, "cannot write " + (dir / "run.q7rec").string() + ": File too large");
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"run"});
  EXPECT_EQ(Recording::open(dir / "run").value()->recordCount(0), 3000u);
}

} // namespace
} // namespace q7::storage
