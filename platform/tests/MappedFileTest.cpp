#include "platform/MappedFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TestEnv.h"

namespace q7::platform {
namespace {

namespace fs = std::filesystem;

// Another program cuts a mapped file short: the view's pages past the new
// end read as zeros instead of ending the process with SIGBUS, and the view
// says it was cut; the pages before keep their bytes.
TEST(MappedFile, AFileCutShortUnderItsViewReadsZerosPastItsEnd) {
  test::TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  test::writeFile(dir / "cut", std::string(3 * page, 'x'));
  test::writeFile(dir / "whole", std::string(3 * page, 'y'));
  auto cut = mapFile(dir / "cut");
  auto whole = mapFile(dir / "whole");
  ASSERT_TRUE(cut.ok() && whole.ok());
  const volatile std::uint8_t* bytes = cut.value().data;
  EXPECT_EQ(bytes[2 * page + 5], 'x');
  fs::resize_file(dir / "cut", page);
  EXPECT_EQ(bytes[page - 1], 'x');
  EXPECT_EQ(bytes[2 * page + 5], 0);
  EXPECT_EQ(bytes[page + 1], 0);
  EXPECT_TRUE(cut.value().cutShort());
  EXPECT_EQ(whole.value().data[3 * page - 1], 'y');
  EXPECT_FALSE(whole.value().cutShort());
}

} // namespace
} // namespace q7::platform
