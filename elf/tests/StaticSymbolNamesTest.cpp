// The function of a static read from its symbol's name.
#include <gtest/gtest.h>

#include "elf/StaticSymbolNames.h"

namespace q7::elf {
namespace {

TEST(StaticSymbolNames, TheFunctionOfAStaticFromItsSymbol) {
  struct Case {
    const char* symbol;
    const char* variable;
    const char* function; // "" for none
  };
  const Case cases[] = {
      {"step.count", "count", "step"},
      {"step.count.1", "count", "step"},               // the second of its name
      {"step.count.llvm.4242", "count", "step"},       // made global by LTO
      {"count.0", "count", ""},                        // gcc names no function
      {"step.counter", "count", ""},
      {"step.count.x", "count", ""},
      {"_ZZ4stepvE5count", "count", "step"},
      {"_ZZN2ns7Counter4bumpEiE5total", "total", "bump"},
      {"_ZZNK2ns7Counter4peekEvE5total", "total", "peek"}, // a const member function
      {"_ZZ4stepvE5count", "other", ""},
      {"_ZZ4stepvE", "count", ""},                     // no valid mangled name
  };
  for (const Case& c : cases) {
    const std::optional<std::string> function = functionOfStaticSymbol(c.symbol, c.variable);
    EXPECT_EQ(function.value_or(""), c.function) << c.symbol << " " << c.variable;
  }
}

} // namespace
} // namespace q7::elf
