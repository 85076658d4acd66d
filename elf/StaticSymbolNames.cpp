/*
 * Finds the function that owns a local static from nothing but the static's symbol and variable
 * name. The plain "function.variable" form is tried first; a symbol that does not fit it is
 * demangled and cut apart as text, so the C++ path depends on how the demangler spells names. An
 * empty optional means that neither form matched.
 */
#include "elf/StaticSymbolNames.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <cxxabi.h>

namespace q7::elf {

namespace {

// What a compiler or linker appends to a local symbol to keep it apart:
// ".1", or ".llvm.1234" where LTO makes it global.
bool onlySuffixes(std::string_view rest) {
  while (!rest.empty()) {
    if (rest[0] != '.') return false;
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('.'), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || (part != "llvm" && part.find_first_not_of("0123456789") != std::string_view::npos)) return false;
    rest.remove_prefix(end);
  }
  return true;
}

// "step.count", "step.count.1".
std::optional<std::string> fromCSymbol(std::string_view symbol, std::string_view variable) {
  const std::string dotted = "." + std::string(variable);
  // The variable's name may also occur inside the prefix, so a hit with a bad tail moves the
  // search on: for count, "step.count.count.1" fails at the first ".count" and gives "step.count"
  // at the second. A hit at 0 leaves no function name.
  for (std::size_t at = symbol.find(dotted); at != std::string_view::npos && at != 0; at = symbol.find(dotted, at + 1))
    if (onlySuffixes(symbol.substr(at + dotted.size()))) return std::string(symbol.substr(0, at));
  return std::nullopt;
}

// "_ZZN2ns7Counter4bumpEiE5total", demangled "ns::Counter::bump(int)::total":
// all before the variable's name, or the last name before the parameter list.
std::optional<std::string> fromCppSymbol(std::string_view symbol, std::string_view variable, bool qualified) {
  if (!symbol.starts_with("_ZZ")) return std::nullopt;
  const std::string demangled = demangledName(symbol);
  std::string_view text = demangled;
  const std::size_t own = text.rfind("::" + std::string(variable));
  if (own == std::string_view::npos || own + 2 + variable.size() != text.size()) return std::nullopt;
  text = text.substr(0, own);
  if (qualified) return std::string(text);
  if (text.ends_with(" const")) text.remove_suffix(6);
  if (text.ends_with(")")) {
    // Walks back to the bracket that opens the parameter list, counting nested pairs, so "f(void
    // (*)(int))" is cut after "f". Without a match, open wraps past zero to a huge value, which
    // the size test below catches.
    int depth = 0;
    std::size_t open = text.size();
    while (open-- > 0) {
      if (text[open] == ')') ++depth;
      if (text[open] == '(' && --depth == 0) break;
    }
    if (open >= text.size()) return std::nullopt;
    text = text.substr(0, open);
  }
  const std::size_t scope = text.rfind("::");
  return std::string(scope == std::string_view::npos ? text : text.substr(scope + 2));
}

} // namespace

std::string demangledName(std::string_view linkage) {
  if (!linkage.starts_with("_Z")) return {};
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  const std::unique_ptr<char, void (*)(void*)> text(
      abi::__cxa_demangle(std::string(linkage).c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string();
}

std::optional<std::string> functionOfStaticSymbol(std::string_view symbol, std::string_view variable, bool qualified) {
  if (variable.empty()) return std::nullopt;
  if (auto function = fromCSymbol(symbol, variable)) return function;
  return fromCppSymbol(symbol, variable, qualified);
}

} // namespace q7::elf
