/*
 * Checks how files are opened, read whole and mapped: only regular files are accepted, and a read
 * gives the complete content or an error. Each test builds its files in its own temporary folder.
 * Reads and maps that could hang run through runForked, which hands the outcome back as text. The
 * fault test first records the system calls of one good read and then repeats the read once per
 * recorded call, with that call failing.
 */
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/MappedFile.h"
#include "tests/support/FileCallFaults.h"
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
  // No writer opens this FIFO. A plain blocking open for reading would wait for one, which is why
  // the reads below run in a child process.
  const test::Fifo fifo(dir / "fifo");
  fs::create_symlink(fifo.path(), dir / "fifo-link");
  const std::string missing = (dir / "missing").string();
  const std::string throughFile = (dir / "text" / "x").string();

  // One path and the outcome expected for it; osError 0 with a message stands for a refusal that
  // has no errno behind it.
  struct Case {
    fs::path path;
    std::optional<std::string> content; // empty: the read fails with `message`
    std::string message;
    int osError = 0;
  };
  // An empty file is a success with content "", which differs from std::nullopt, the mark of a
  // failing read.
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
    // A read that hangs shows up here as a missing reply, so it fails the test instead of blocking
    // it.
    ASSERT_TRUE(reply.has_value()) << "the read did not end in time";
    if (c.content) {
      EXPECT_EQ(*reply, "R" + *c.content);
    } else {
      // A refusal without errno is expected as "invalid argument"; otherwise the name follows from
      // the errno, so ENOENT gives "not found". The missing file's full reply thus starts with "E2
      // not found: cannot open ".
      const std::string code = c.osError == 0 ? "invalid argument" : std::string(errorCodeName(errorCodeFromErrno(c.osError)));
      EXPECT_EQ(*reply, "E" + std::to_string(c.osError) + " " + code + ": " + c.message);
    }
  }

  // The open file tells the size it had when it was opened.
  auto opened = openRegularFile(dir / "text");
  ASSERT_TRUE(opened.ok());
  // Five letters and the line feed.
  EXPECT_EQ(opened.value().size(), 6u);
  EXPECT_GE(opened.value().descriptor(), 0);
  RegularFile moved = std::move(opened.value());
  // Moving hands the descriptor over and leaves -1 behind, so only one object refers to the open
  // file.
  EXPECT_EQ(opened.value().descriptor(), -1);
  EXPECT_EQ(readWholeFile(moved, dir / "text").value(), "hello\n");
}

// Each system call of a whole read fails in turn: the read then fails,
// never gives part of the file, names the file and the call, and closes
// what it opened.
TEST(RegularFile, EachFailingCallFailsTheWholeRead) {
  test::TempDir dir;
  const fs::path path = dir / "bus.dbc";
  // Large enough to matter, yet still taken by a single read call: the step list below has one
  // read for the data and one that meets the end.
  const std::string content(70000, 'd');
  test::writeFile(path, content);
  const std::string p = path.string();
  struct Step {
    std::string call;
    std::string message; // empty: the read succeeds
  };
  // The order must match the calls readRegularFile makes, because the index in this list is also
  // the index of the call made to fail.
  const std::vector<Step> steps = {
      {"stat", "cannot open " + p + ": Input/output error"},
      {"open", "cannot open " + p + ": Input/output error"},
      {"fstat", "cannot open " + p + ": fstat: Input/output error"},
      {"read", "cannot read " + p + ": Input/output error"},
      {"read", "cannot read " + p + ": Input/output error"}, // the one that finds the end
      {"close", ""},
  };
  {
    // A run without faults proves the list first. The scope ends this recorder before the loop
    // sets up its own.
    test::FileCallFaults faults;
    ASSERT_EQ(readRegularFile(path).value(), content);
    const std::vector<test::FileCall> calls = faults.calls();
    // The sizes must agree before calls[i] is indexed.
    ASSERT_EQ(calls.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(calls[i].name, steps[i].call) << i;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + steps[i].call);
    // A new recorder for each round, so that call numbers start from 0 again.
    test::FileCallFaults faults;
    faults.failAt(i, EIO);
    const Result<std::string> read = readRegularFile(path);
    // Only a failing close lets the read succeed: by then the whole content is in memory.
    if (steps[i].message.empty()) {
      ASSERT_TRUE(read.ok());
      // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 characters.
      EXPECT_TRUE(read.value() == content);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, steps[i].message);
      EXPECT_EQ(read.error().code, ErrorCode::ioError);
      EXPECT_EQ(read.error().osError, EIO);
    }
    // Holds in every round: before anything was opened, after a failure midway and after the close
    // that reported an error.
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
  }
}

// mapFile has to refuse the same kinds of path as the read does, and without waiting for a writer
// on the FIFO.
TEST(RegularFile, AMappedFileIsARegularFileToo) {
  test::TempDir dir;
  const test::Fifo fifo(dir / "fifo");
  for (const fs::path& path : {fifo.path(), fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const auto message = test::runForked([&] {
      auto mapped = mapFile(path);
      return mapped ? std::string("mapped") : mapped.error().message;
    });
    // The message is an optional: a child that did not end in time has no value and so does not
    // equal the expected text.
    EXPECT_EQ(message, path.string() + ": not a file");
  }
}

} // namespace
} // namespace q7::platform
