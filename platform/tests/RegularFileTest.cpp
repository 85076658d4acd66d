#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/MappedFile.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
  test::TempDir dir;
  test::writeFile(dir / "text", "hello\n");
  test::writeFile(dir / "empty", "");
  fs::create_symlink(dir / "text", dir / "link");
  const test::Fifo fifo(dir / "fifo");
  fs::create_symlink(fifo.path(), dir / "fifo-link");
  const std::string missing = (dir / "missing").string();
  const std::string throughFile = (dir / "text" / "x").string();

  struct Case {
    fs::path path;
    std::optional<std::string> content; // empty: the read fails with `message`
    std::string message;
    int osError = 0;
  };
  const std::vector<Case> cases = {
      {dir / "text", "hello\n", "", 0},
      {dir / "empty", "", "", 0},
      {dir / "link", "hello\n", "", 0},
      {missing, std::nullopt, "cannot open " + missing + ": No such file or directory", ENOENT},
      {throughFile, std::nullopt, "cannot open " + throughFile + ": Not a directory", ENOTDIR},
      {dir.path(), std::nullopt, dir.path().string() + ": not a file", 0},
      {fifo.path(), std::nullopt, fifo.path().string() + ": not a file", 0},
      {dir / "fifo-link", std::nullopt, (dir / "fifo-link").string() + ": not a file", 0},
      {"/dev/zero", std::nullopt, "/dev/zero: not a file", 0},
      {"/dev/null", std::nullopt, "/dev/null: not a file", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // "R" and the content, or "E", the errno and the message.
    const std::optional<std::string> reply = test::runForked([&] {
      auto read = readRegularFile(c.path);
      if (read) return "R" + read.value();
      return "E" + std::to_string(read.error().osError) + " " + std::string(errorCodeName(read.error().code)) +
             ": " + read.error().message;
    });
    ASSERT_TRUE(reply.has_value()) << "the read did not end in time";
    if (c.content) {
      EXPECT_EQ(*reply, "R" + *c.content);
    } else {
      const std::string code = c.osError == 0 ? "invalid argument" : std::string(errorCodeName(errorCodeFromErrno(c.osError)));
      EXPECT_EQ(*reply, "E" + std::to_string(c.osError) + " " + code + ": " + c.message);
    }
  }

  // The open file tells the size it had when it was opened.
  auto opened = openRegularFile(dir / "text");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().size(), 6u);
  EXPECT_GE(opened.value().descriptor(), 0);
  RegularFile moved = std::move(opened.value());
  EXPECT_EQ(opened.value().descriptor(), -1);
  EXPECT_EQ(readWholeFile(moved, dir / "text").value(), "hello\n");
}

TEST(RegularFile, AMappedFileIsARegularFileToo) {
  test::TempDir dir;
  const test::Fifo fifo(dir / "fifo");
  for (const fs::path& path : {fifo.path(), fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const auto message = test::runForked([&] {
      auto mapped = mapFile(path);
      return mapped ? std::string("mapped") : mapped.error().message;
    });
    EXPECT_EQ(message, path.string() + ": not a file");
  }
}

} // namespace
} // namespace q7::platform
