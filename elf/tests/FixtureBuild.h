#pragma once

// The oracle fixture (tests/fixtures/oracle.c with vars.c) built once with
// gcc for the A2L generator and check tests, which need a real ELF file.

#include <filesystem>
#include <string>

namespace q7::elf::test {

// Builds into `dir`; the path of the program, or empty with `error` set.
std::filesystem::path buildOracle(const std::filesystem::path& dir, std::string& error);

} // namespace q7::elf::test
