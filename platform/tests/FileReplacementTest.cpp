/*
 * Checks that replacing a file leaves either the old content or the new one, whole, whatever goes
 * wrong on the way. The tests work on real files in a temporary folder and afterwards compare
 * content, permission bits and the folder's listing, where a forgotten temporary file would show.
 * Failures come from a file size limit, from unsuitable targets, or from FileCallFaults, which
 * records the system calls and makes chosen ones fail. The later tests cover the staged form, the
 * file copy and symbolic links.
 */
#include "platform/FileReplacement.h"

#include "tests/support/FileCallFaults.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace q7::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using namespace std::string_literals;

// Sorted, because directory iteration has no fixed order. Hidden names are listed too, so a
// leftover temporary file cannot escape the comparison.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat follows
// links, so for a link this is the mode of what it points to.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(FileReplacement, ReplacesAndKeepsThePermissionBits) {
  TempDir dir;
  // Three modes, since a single one could match by chance what a newly created file gets anyway.
  for (const mode_t mode : {0600, 0640, 0755}) {
    const fs::path path = dir / "settings.json";
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(replaceFile(path, "new content\n").ok());
    EXPECT_EQ(readFile(path), "new content\n");
    EXPECT_EQ(modeOf(path), mode);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
  }
  // A new file gets what any other program would give it.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(replaceFile(dir / "fresh.json", "{}").ok());
  EXPECT_EQ(readFile(dir / "fresh.json"), "{}");
  // The mask can be read only by setting another, hence the two umask calls above. With a mask of
  // 022 the new file has 0644.
  EXPECT_EQ(modeOf(dir / "fresh.json"), 0666 & ~mask);
}

// A write that fails halfway (a full disk, shown by the file size limit)
// leaves the old file byte for byte and no temporary file behind.
TEST(FileReplacement, FailedReplaceLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path path = dir / "project.json";
  // The s suffix keeps the bytes after the embedded zero; a plain literal turned into a string
  // would end there and test less.
  const std::string old = "old bytes\n\0\x01\xff"s;
  writeFile(path, old);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  // The lambda confines the limit to this one call: the result is built first, then the limit
  // goes, and the checks below run without it.
  auto replaced = [&] {
    const test::FileSizeLimit limit(4096);
    // If the limit were not in force the replacement would succeed, and the failures below would
    // mislead.
    EXPECT_TRUE(limit.active());
    return replaceFile(path, std::string(100000, 'x'));
  }();

  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().code, ErrorCode::ioError);
  EXPECT_EQ(replaced.error().osError, EFBIG);
  EXPECT_EQ(replaced.error().message, "cannot write " + path.string() + ": File too large");
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"project.json"});
}

// The targets fail for different reasons: the parent folder is missing, the target is itself a
// folder, or it exists and the caller asked for a refusal. In each case the message names the
// target the caller gave, not the temporary file.
TEST(FileReplacement, FailuresNameTheTargetAndTheReason) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  writeFile(dir / "kept", "kept");
  struct Case {
    fs::path target;
    ExistingTarget existing;
    ErrorCode code;
    int osError;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing/x.json", ExistingTarget::replace, ErrorCode::ioError, ENOENT,
       "cannot write " + (dir / "missing/x.json").string() + ": No such file or directory"},
      {dir / "folder", ExistingTarget::replace, ErrorCode::ioError, EISDIR,
       "cannot write " + (dir / "folder").string() + ": Is a directory"},
      {dir / "kept", ExistingTarget::refuse, ErrorCode::alreadyOpen, EEXIST, (dir / "kept").string() + " exists"},
  };
  for (const Case& c : cases) {
    auto replaced = replaceFile(c.target, "new", c.existing);
    ASSERT_FALSE(replaced.ok()) << c.target;
    EXPECT_EQ(replaced.error().code, c.code) << c.target;
    EXPECT_EQ(replaced.error().osError, c.osError) << c.target;
    EXPECT_EQ(replaced.error().message, c.message);
  }
  // Looked at once after the loop: a damaged target or a temporary file left by any of the cases
  // would show here.
  EXPECT_EQ(readFile(dir / "kept"), "kept");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "kept"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));

  // A FIFO (or a device) in the target's place stays, and nothing is written.
  const test::Fifo fifo(dir / "pipe.json");
  // Both modes must give the same answer. With refuse, the message is about the kind of file and
  // not that it exists, so the kind is checked ahead of the existence.
  for (const ExistingTarget existing : {ExistingTarget::replace, ExistingTarget::refuse}) {
    auto refused = replaceFile(fifo.path(), "new", existing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(refused.error().message, "cannot write " + fifo.path().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo.path()));
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "kept", "pipe.json"}));

  // Refusing concerns existing targets only; a free name is written as usual.
  ASSERT_TRUE(replaceFile(dir / "new", "first", ExistingTarget::refuse).ok());
  EXPECT_EQ(readFile(dir / "new"), "first");
}

// Keeps the order of the calls and drops the rest, so a recording can be compared with the list of
// expected steps.
std::vector<std::string> callNames(const std::vector<test::FileCall>& calls) {
  std::vector<std::string> names;
  for (const test::FileCall& call : calls) names.push_back(call.name);
  return names;
}

// Each system call of a replacement fails in turn: the target is then the
// old file or the new one, whole and with its mode, nothing else is left in
// the folder, and the message names the file and the call.
TEST(FileReplacement, EachFailingCallLeavesTheOldFileOrTheNewOneWhole) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const std::string old = "old settings\n";
  // Long content that the expected list still allows only one write call.
  const std::string fresh = "new settings\n" + std::string(100000, 'x');
  const std::string p = path.string();
  // The position of a step in the list is also the index of the call that is made to fail, so the
  // list must follow the real order of calls.
  struct Step {
    std::string call;
    bool replaced; // the target holds the new content after the failure
    std::string message; // empty: the failure changes nothing
  };
  // The rename is the turning point. The content is synced and closed before it, so the target's
  // name never leads to data that is not yet on disk; a failure up to and including it leaves the
  // old file. The folder is synced after it to make the new name last, and a failure there is
  // reported although the new file is already in place.
  const std::vector<Step> steps = {
      {"stat", false, "cannot write " + p + ": stat: Input/output error"},
      {"open", false, "cannot write " + p + ": Input/output error"},
      {"fchmod", false, "cannot write " + p + ": fchmod: Input/output error"},
      {"write", false, "cannot write " + p + ": Input/output error"},
      {"fsync", false, "cannot write " + p + ": fsync: Input/output error"},
      {"close", false, "cannot write " + p + ": close: Input/output error"},
      {"rename", false, "cannot replace " + p + ": Input/output error"},
      {"open", true, "cannot sync the folder of " + p + ": open: Input/output error"},
      {"fsync", true, "cannot sync the folder of " + p + ": Input/output error"},
      {"close", true, ""}, // the folder's, read only for its sync
  };
  const auto reset = [&] {
    writeFile(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  };
  // The target must exist before the trial run too, so that it takes the same path as the runs
  // with failures.
  reset();
  {
    // A run without failures first proves that the list matches the calls. The assertion ends the
    // test on a difference, since index i would then no longer mean step i.
    test::FileCallFaults faults;
    ASSERT_TRUE(replaceFile(path, fresh).ok());
    std::vector<std::string> expected;
    for (const Step& step : steps) expected.push_back(step.call);
    ASSERT_EQ(callNames(faults.calls()), expected);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("call " + std::to_string(i) + ": " + step.call);
    reset();
    // Made after reset(), so that preparing the file cannot shift the index of the call to fail,
    // and made anew for each step.
    test::FileCallFaults faults;
    faults.failAt(i, EIO);
    const auto replaced = replaceFile(path, fresh);
    // The folder was opened only for its sync, so a failing close loses nothing and the
    // replacement still counts as done.
    if (step.message.empty()) {
      EXPECT_TRUE(replaced.ok());
    } else {
      ASSERT_FALSE(replaced.ok());
      EXPECT_EQ(replaced.error().message, step.message);
      EXPECT_EQ(replaced.error().code, ErrorCode::ioError);
      EXPECT_EQ(replaced.error().osError, EIO);
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print the 100013 bytes of the new
    // content.
    EXPECT_TRUE(readFile(path) == (step.replaced ? fresh : old));
    // The mode must hold on both sides of the rename: the new file has been given it before it
    // takes the name.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
    // Each failure path must also close what it opened, the file as well as the folder.
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
  }
}

// The rename that refuses an existing target, where the filesystem has no
// RENAME_NOREPLACE (EINVAL) and a link stands in for it.
TEST(FileReplacement, ARefusingRenameFallsBackToALinkAndNamesIt) {
  TempDir dir;
  const fs::path path = dir / "run.q7rec";
  const std::string p = path.string();
  struct Case {
    int renameErrno;
    int linkErrno; // 0: the link is made
    std::string message; // empty: the file is in place
  };
  // EINVAL and ENOSYS both say that the refusing rename is not available, and lead to the link.
  // EIO is a real failure and is reported without trying one, which is why its message does not
  // mention a link.
  const Case cases[] = {
      {EINVAL, 0, ""},
      {ENOSYS, 0, ""},
      {EINVAL, EPERM, "cannot replace " + p + ": link: Operation not permitted"},
      {EIO, 0, "cannot replace " + p + ": Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The target has to be absent at the start of each case, or the refusal would answer before
    // the errors under test matter.
    fs::remove(path);
    test::FileCallFaults faults;
    faults.failEvery("renameat2", "", c.renameErrno);
    // A 0 stands for a link that works, so no failure is set up for it.
    if (c.linkErrno != 0) faults.failEvery("link", "", c.linkErrno);
    const auto replaced = replaceFile(path, "packed", ExistingTarget::refuse);
    if (c.message.empty()) {
      ASSERT_TRUE(replaced.ok()) << replaced.error().message;
      EXPECT_EQ(readFile(path), "packed");
      // A link gives the file a second name; only the target may remain, so the temporary name has
      // to be removed afterwards.
      EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"run.q7rec"});
      // The link, like the rename it stands for, never replaces a file.
      EXPECT_EQ(replaceFile(path, "other", ExistingTarget::refuse).error().message, p + " exists");
      EXPECT_EQ(readFile(path), "packed");
    } else {
      ASSERT_FALSE(replaced.ok());
      EXPECT_EQ(replaced.error().message, c.message);
      // The target was absent before, so a failure must leave neither it nor a temporary file.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

// The large-output form: the temporary file can be checked before the commit,
// and dropping the object before it leaves the target alone.
TEST(FileReplacement, StagedWritesCommitOrVanish) {
  TempDir dir;
  const fs::path path = dir / "run.q7rec";
  writeFile(path, "old");
  {
    auto file = FileReplacement::create(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file.value().write("abc").ok());
    ASSERT_TRUE(file.value().write(std::string(70000, 'd')).ok());
    // finish() comes before the temporary file is read back, so that all 70003 bytes of the two
    // writes can be expected in it.
    ASSERT_TRUE(file.value().finish().ok());
    // The temporary file sits beside its target because a rename works only within one filesystem.
    EXPECT_EQ(file.value().temporaryPath().parent_path(), dir.path());
    EXPECT_EQ(readFile(file.value().temporaryPath()), "abc" + std::string(70000, 'd'));
    EXPECT_EQ(readFile(path), "old");
  }
  // The object went out of scope without a commit, and its temporary file went with it.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"run.q7rec"});

  auto file = FileReplacement::create(path);
  ASSERT_TRUE(file.ok());
  // The moved object takes over the pending write. The result it came from lives on to the end of
  // the test and must not disturb the committed file.
  FileReplacement moved = std::move(file).value();
  ASSERT_TRUE(moved.write("new").ok());
  // commit() is enough by itself here; finish() is needed only to look at the file beforehand.
  ASSERT_TRUE(moved.commit().ok());
  EXPECT_EQ(readFile(path), "new");
  // After the commit there is no temporary file left to write to, so a further write is an error.
  EXPECT_FALSE(moved.write("more").ok());
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"run.q7rec"});
}

// A copy replaces its target as bytes do; a source that cannot be read
// leaves the target as it was, and says which file and why.
TEST(FileReplacement, CopiesARegularFileOrLeavesTheTarget) {
  TempDir dir;
  const std::string content(600 * 1024, 'c'); // more than one read
  writeFile(dir / "source", content);
  writeFile(dir / "target", "old");
  ASSERT_TRUE(copyFile(dir / "source", dir / "target"));
  EXPECT_EQ(readFile(dir / "target"), content);

  // The successful copy changed the target, so it is set back before the copies that must not
  // touch it.
  writeFile(dir / "target", "old");
  fs::create_directory(dir / "folder");
  const auto folder = copyFile(dir / "folder", dir / "target");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, (dir / "folder").string() + ": not a file");
  const auto missing = copyFile(dir / "missing", dir / "target");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "cannot open " + (dir / "missing").string() + ": No such file or directory");
  {
    test::FileCallFaults faults;
    faults.failEvery("read", "source", EIO, 1);
    const auto unread = copyFile(dir / "source", dir / "target");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message, "cannot read " + (dir / "source").string() + ": Input/output error");
    // Counted after a failure in the middle of the copy, when both the source and the temporary
    // file have been in use.
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
  }
  // One look covers the three failed copies, since none of them may have changed the target.
  EXPECT_EQ(readFile(dir / "target"), "old");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "source", "target"}));
}

// The link is relative and is resolved from the folder that holds it. Renaming over the link
// itself would turn it into a regular file and leave the old content in dotfiles, so the
// replacement has to take place where the link leads.
TEST(FileReplacement, FollowsASymbolicLink) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles");
  writeFile(dir / "dotfiles/settings.json", "old");
  fs::create_symlink("dotfiles/settings.json", dir / "settings.json");
  ASSERT_TRUE(replaceFile(dir / "settings.json", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
  EXPECT_EQ(readFile(dir / "dotfiles/settings.json"), "new");
  // The link's destination folder is the one to check for leftovers.
  EXPECT_EQ(listing(dir / "dotfiles"), std::vector<std::string>{"settings.json"});
}

} // namespace
} // namespace q7::platform
