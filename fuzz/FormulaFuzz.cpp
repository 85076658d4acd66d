// The formula compiler and evaluator. The input's last line is the formula;
// lines before it are system constants "NAME=VALUE", so expansion meets
// constants that name each other.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "a2l/Formula.h"
#include "fuzz/FuzzInput.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::FuzzInput::text({data, size});
  a2l::SystemConstants constants;
  for (auto newline = text.find('\n'); newline != std::string_view::npos; newline = text.find('\n')) {
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos)
      constants[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  auto formula = a2l::compileFormula(text, constants);
  if (!formula.ok()) return 0;
  const a2l::Formula& compiled = formula.value();
  if (compiled.maxDepth > a2l::kFormulaStackSize) std::abort();
  static constexpr std::array<double, 9> kVariables{0, 1, -1, 2.5, 1e300, -1e-300, 255, 65535, 3};
  (void)compiled.evaluate(kVariables);
  (void)compiled.evaluate(std::span<const double>(kVariables.data(), 1));
  (void)compiled.evaluate({});
  return 0;
}
