/*
 * Runs gcc through the shell to turn C fixture sources into programs with DWARF 4 debug
 * information. A nonzero exit status gives an empty path with gcc's own output in the error text.
 */
#include "elf/tests/FixtureBuild.h"

#include "elf/tests/CompiledFixtures.h"

namespace q7::elf::test {

std::filesystem::path buildOracle(const std::filesystem::path& dir, std::string& error) {
  const std::filesystem::path exe = dir / "oracle";
  const Shell build = shell("gcc -gdwarf-4 -O0 -no-pie -o " + quoted(exe) + " " + quoted(fixtureSource("oracle.c")) + " -w");
  if (build.exitCode != 0) {
    error = "gcc failed: " + build.err;
    return {};
  }
  return exe;
}

std::filesystem::path buildUnits(const std::filesystem::path& dir, std::string& error) {
  const std::filesystem::path exe = dir / "units.elf";
  // With -fdata-sections each variable gets a section of its own, which lets the linker drop
  // unused ones singly.
  const Shell build = shell("gcc -gdwarf-4 -O0 -no-pie -fdata-sections -Wl,--gc-sections -o '" + exe.string() + "' '" +
                            fixtureSource("units_main.c").string() + "' '" + fixtureSource("units_other.c").string() +
                            "' -w");
  if (build.exitCode != 0) {
    error = "gcc failed: " + build.err;
    return {};
  }
  return exe;
}

} // namespace q7::elf::test
