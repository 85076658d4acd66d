#include "platform/FolderCreation.h"

#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace q7::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// The missing folders are made from the top down, one that is there is no
// error, and a file in the way is named as the reason.
TEST(FolderCreation, MissingFoldersAreMadeFromTheTopDown) {
  TempDir dir;
  test::FileCallFaults faults;
  ASSERT_TRUE(createFolders(dir / "a" / "b" / "c" / ""));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  std::vector<fs::path> made;
  for (const test::FileCall& call : faults.calls())
    if (call.name == "mkdir") made.push_back(call.path);
  EXPECT_EQ(made, (std::vector<fs::path>{dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}));
  EXPECT_TRUE(createFolders(dir / "a" / "b"));
  EXPECT_TRUE(createFolders(dir.path()));

  writeFile(dir / "plain", "x");
  const auto blocked = createFolders(dir / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "cannot create " + (dir / "plain" / "sub").string() + ": Not a directory");
  EXPECT_EQ(blocked.error().osError, ENOTDIR);

  const auto twice = createFolder(dir / "a");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(twice.error().osError, EEXIST);
}

// A failed mkdir is told with its reason; the folders above it stay made.
TEST(FolderCreation, AFailedMkdirIsTold) {
  TempDir dir;
  {
    test::FileCallFaults faults;
    faults.failEvery("mkdir", "b", EACCES);
    const auto failed = createFolders(dir / "a" / "b" / "c");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::ioError);
    EXPECT_EQ(failed.error().osError, EACCES);
    EXPECT_EQ(failed.error().message, "cannot create " + (dir / "a" / "b" / "c").string() + ": Permission denied");
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a" / "b"));
  }
}

} // namespace
} // namespace q7::platform
