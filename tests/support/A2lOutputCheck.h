#pragma once

// Whether an A2L file our programs wrote reads as its users will read it:
// q7-a2l -w reports no warning, and every name an object, a conversion or an
// axis refers to is defined in its MODULE, once.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace q7::test {

// q7-a2l's warnings (without their "line N: " part, which moves when text is
// inserted above) and each name that does not resolve or is defined twice.
std::vector<std::string> a2lProblems(const std::filesystem::path& file);
std::vector<std::string> a2lTextProblems(const std::string& text);

::testing::AssertionResult a2lReadsCleanly(const std::filesystem::path& file);
// The same for a text, written to a temporary file first.
::testing::AssertionResult a2lTextReadsCleanly(const std::string& text);
// For a file made from one that has problems of its own (a published file):
// no problem beyond those of the input (a2lTextProblems of it).
::testing::AssertionResult a2lTextReadsAsCleanlyAs(const std::string& text, std::vector<std::string> inputProblems);

} // namespace q7::test
