#pragma once

// Fixture programs built with gcc for the A2L generator, check and studio
// tests, which need real ELF files: the oracle (tests/fixtures/oracle.c with
// vars.c) and the two units of tests/fixtures/units_*.c.

#include <filesystem>
#include <string>

namespace q7::elf::test {

// Builds into `dir`; the path of the program, or empty with `error` set.
std::filesystem::path buildOracle(const std::filesystem::path& dir, std::string& error);
// Linked with unused data sections removed, so unused_var1 is left at 0.
std::filesystem::path buildUnits(const std::filesystem::path& dir, std::string& error);

} // namespace q7::elf::test
