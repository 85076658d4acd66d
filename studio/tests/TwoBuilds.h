#pragma once

// A fixture program of studio/tests/fixtures built twice, with the macro set
// to 1 and to 2, as two builds of one program before and after an edit: the
// tests write an A2L for the first and update it for the second.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {

class TwoBuildsTest : public ::testing::Test {
protected:
  // `flags` go to gcc after its own for both builds (link options, say),
  // `buildFlags` to the first and the second build.
  TwoBuildsTest(std::string fixture, std::string macro, std::string flags = {},
                std::array<std::string, 2> buildFlags = {});

  // Builds v1.elf and v2.elf into the test's folder; skipped with gcc's
  // reason where it cannot. The SetUp of a derived test calls this one first
  // and returns when IsSkipped().
  void SetUp() override;

  // q7-a2l-studio run in the test's folder.
  q7::test::RunResult studio(std::vector<std::string> args) const;

  // "status: note" by row name, of the ELF planned against the A2L: every
  // row, or only those of the A2L's objects.
  enum class Rows { all, objects };
  static std::map<std::string, std::string> rows(const std::filesystem::path& elf, const std::filesystem::path& a2l,
                                                 Rows which = Rows::all);

  // An update for the second build of an A2L whose objects (`lost`, in
  // name order) that build lacks, each in another variable now: exit 3,
  // each named with its row's note (`planned`, as rows() gives it), and the
  // file as it was, not written and without a .bak.
  void expectOnlyChecksOfLostObjects(const std::string& a2l, const std::map<std::string, std::string>& planned,
                                     const std::vector<std::string>& lost) const;

  q7::test::TempDir dir;
  std::filesystem::path v1;
  std::filesystem::path v2;

private:
  std::string fixture_;
  std::string macro_;
  std::string flags_;
  std::array<std::string, 2> buildFlags_;
};

} // namespace q7::studio::test
