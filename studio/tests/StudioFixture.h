#pragma once

// The studio's compiled fixture (tests/fixtures/studio.c), built with gcc
// through the ELF tests' fixture helpers, and an A2L file that describes part
// of it with the addresses nm reports.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {

struct StudioFixture {
  std::filesystem::path elf;
  std::map<std::string, std::uint64_t> symbols; // nm's data symbols
  std::string error;                            // why the build failed; empty on success
};

StudioFixture buildStudioFixture(const std::filesystem::path& dir);

// q7-a2l-studio of this build run in `workDir`.
q7::test::RunResult runStudio(const std::filesystem::path& workDir, std::vector<std::string> args);

// Tests on the fixture, built into a folder of the test's own; skipped with
// gcc's reason where it cannot be built. The SetUp of a derived test calls
// this one first and returns when IsSkipped().
class CompiledStudioTest : public ::testing::Test {
protected:
  void SetUp() override;

  q7::test::TempDir dir;
  StudioFixture fixture;
};

// Each leaf of the ELF's variables by name, at its address, as the studio
// reads them.
std::map<std::string, std::uint64_t> leafAddresses(const std::filesystem::path& elf);

// MEASUREMENTs cal_voltage, meas_supply and dval at their nm addresses, except
// dval, which is `dvalShift` bytes off when that is not 0.
std::string fixtureA2l(const StudioFixture& fixture, std::uint64_t dvalShift);

} // namespace q7::studio::test
