/*
 * Compiles studio.c into an ELF in the caller's folder and reads its data symbols with nm. On that
 * rest an A2L text at those addresses, runs of the studio program as a child process, and the leaf
 * addresses as StudioDocument reads them. The build has to come first, since the A2L text needs
 * the symbols. When gcc fails, the error text is set, the ELF path and the symbols stay empty, and
 * SetUp skips the test.
 */
#include "studio/tests/StudioFixture.h"

#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {

StudioFixture buildStudioFixture(const std::filesystem::path& dir) {
  StudioFixture fixture;
  const std::filesystem::path exe = dir / "studio.elf";
  const std::filesystem::path source = q7::test::sourceDir() / "studio/tests/fixtures/studio.c";
  // -no-pie fixes the variables' absolute addresses at link time. The single quotes keep paths
  // with spaces whole.
  const elf::test::Shell build = elf::test::shell("gcc -gdwarf-4 -O0 -no-pie -o '" + exe.string() + "' '" +
                                                  source.string() + "' -w");
  if (build.exitCode != 0) {
    fixture.error = "gcc failed: " + build.err;
    return fixture;
  }
  fixture.elf = exe;
  fixture.symbols = elf::test::nmDataSymbols(exe);
  return fixture;
}

q7::test::RunResult runStudio(const std::filesystem::path& workDir, std::vector<std::string> args) {
  q7::test::ChildProcess::Options options;
  options.workDir = workDir;
  return q7::test::runProgram(q7::test::binDir() / "q7-a2l-studio", std::move(args), options);
}

void CompiledStudioTest::SetUp() {
  fixture = buildStudioFixture(dir.path());
  if (!fixture.error.empty()) GTEST_SKIP() << q7::test::firstLineOf(fixture.error);
}

std::string fixtureA2l(const StudioFixture& fixture, std::uint64_t dvalShift) {
  // at() throws if nm did not list the name, so a renamed fixture variable fails here instead of
  // giving a wrong address.
  const auto address = [&](const std::string& name) { return elf2a2l::formatHex(fixture.symbols.at(name), 8); };
  return "ASAP2_VERSION 1 71\n"
         "/begin PROJECT P \"\"\n"
         "  /begin MODULE M \"\"\n"
         "    /begin MEASUREMENT cal_voltage \"volts\" UWORD NO_COMPU_METHOD 0 0 0 65535\n"
         "      ECU_ADDRESS " + address("cal_voltage") + " /* keep me */\n"
         "    /end MEASUREMENT\n"
         "    /begin MEASUREMENT meas_supply \"supply\" UWORD NO_COMPU_METHOD 0 0 0 65535\n"
         "      ECU_ADDRESS " + address("meas_supply") + "\n"
         "    /end MEASUREMENT\n"
         "    /begin MEASUREMENT dval \"\" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -1e9 1e9\n"
         "      ECU_ADDRESS " + elf2a2l::formatHex(fixture.symbols.at("dval") + dvalShift, 8) + "\n"
         "    /end MEASUREMENT\n"
         "  /end MODULE\n"
         "/end PROJECT\n";
}

std::map<std::string, std::uint64_t> leafAddresses(const std::filesystem::path& elf) {
  StudioDocument doc;
  EXPECT_TRUE(doc.loadElf(elf).ok()) << elf;
  std::map<std::string, std::uint64_t> out;
  for (const ElfVariable& v : doc.variables) out[std::string(v.name)] = v.address;
  return out;
}

} // namespace q7::studio::test
