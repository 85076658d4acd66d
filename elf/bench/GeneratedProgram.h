#pragma once

// The C program the reader and studio benchmarks read: 20,000 globals over
// 2,000 structure types with nested arrays and bit-fields. Every tenth global
// is an array of `arrayElements` structures: 3 give about 710,000 scalar
// leaves, 8 about 1,030,000.

#include <filesystem>
#include <string>

namespace q7::bench {

void writeGeneratedProgram(const std::filesystem::path& source, int arrayElements = 3);

// Writes the program into `folder` and builds it with $CC (or cc) -g -O0;
// the path of the program, or empty with `command` holding what failed.
std::filesystem::path buildGeneratedProgram(const std::filesystem::path& folder, std::string& command,
                                            int arrayElements = 3);

} // namespace q7::bench
