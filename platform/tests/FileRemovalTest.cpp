#include "platform/FileRemoval.h"

#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace q7::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// A tree goes with all it holds; a link inside goes, never what it names;
// what is not there is gone already.
TEST(FileRemoval, ATreeGoesWithoutFollowingLinks) {
  TempDir dir;
  writeFile(dir / "outside", "kept");
  fs::create_directories(dir / "tree" / "a" / "b");
  writeFile(dir / "tree" / "a" / "b" / "file", "x");
  writeFile(dir / "tree" / "top", "y");
  fs::create_symlink(dir / "outside", dir / "tree" / "a" / "link");
  fs::create_directory_symlink(dir.path(), dir / "tree" / "loop");
  ASSERT_TRUE(removeTree(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(test::readFile(dir / "outside"), "kept");
  EXPECT_TRUE(removeTree(dir / "tree"));
  EXPECT_TRUE(removeFile(dir / "none"));
  EXPECT_TRUE(removeEmptyFolder(dir / "none"));
  ASSERT_TRUE(removeTree(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

// A removal that fails names the path that stayed and the reason, and stops
// there.
TEST(FileRemoval, AFailureNamesWhatStayed) {
  TempDir dir;
  fs::create_directories(dir / "tree" / "sub");
  writeFile(dir / "tree" / "sub" / "file", "x");
  const auto notEmpty = removeEmptyFolder(dir / "tree");
  ASSERT_FALSE(notEmpty);
  EXPECT_EQ(notEmpty.error().message, "cannot remove " + (dir / "tree").string() + ": Directory not empty");
  EXPECT_EQ(notEmpty.error().osError, ENOTEMPTY);
  {
    test::FileCallFaults faults;
    faults.failEvery("unlink", "file", EACCES);
    const auto refused = removeTree(dir / "tree");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot remove " + (dir / "tree" / "sub" / "file").string() +
                                           ": Permission denied");
    EXPECT_EQ(refused.error().code, ErrorCode::ioError);
  }
  EXPECT_TRUE(fs::exists(dir / "tree" / "sub" / "file"));
  ASSERT_TRUE(removeTree(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

} // namespace
} // namespace q7::platform
