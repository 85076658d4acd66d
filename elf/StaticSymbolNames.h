#pragma once

// The function a static of a function belongs to, from the name of its
// symbol: clang names the static count of step "step.count" in C (the second
// of one name "step.count.1"), and C++ compilers mangle it as a local static
// of step ("_ZZ4stepvE5count"). For statics whose function the debug
// information leaves without a name (clang does for a function it inlined
// everywhere).

#include <optional>
#include <string>
#include <string_view>

namespace q7::elf {

// The function's own name, as its debug information would give it ("step",
// "bump" for ns::Counter::bump(int)), or when `qualified` the C++ function's
// whole name ("ns::Counter::bump(int)"); none when the symbol is not that of
// a static named `variable`.
std::optional<std::string> functionOfStaticSymbol(std::string_view symbol, std::string_view variable,
                                                  bool qualified = false);
// The C++ name a mangled name stands for; empty when it is none.
std::string demangledName(std::string_view linkage);

} // namespace q7::elf
