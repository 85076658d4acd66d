#pragma once

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace q7::a2l {

// MOD_PAR SYSTEM_CONSTANT name to value text.
using SystemConstants = std::unordered_map<std::string, std::string>;

// Opcodes of the postfix program; the numbers are stable.
enum FormulaOpcode : std::uint8_t {
  kOpConstant = 0,
  kOpVariable = 1,
  kOpNegate = 2,
  kOpLogicalNot = 3,
  kOpBitNot = 4,
  kOpAdd = 5,
  kOpSubtract = 6,
  kOpMultiply = 7,
  kOpDivide = 8,
  kOpRemainder = 9,
  kOpShiftLeft = 10,
  kOpShiftRight = 11,
  kOpLess = 12,
  kOpLessEqual = 13,
  kOpGreater = 14,
  kOpGreaterEqual = 15,
  kOpEqual = 16,
  kOpNotEqual = 17,
  kOpBitAnd = 18,
  kOpBitXor = 19,
  kOpBitOr = 20,
  kOpLogicalAnd = 21,
  kOpLogicalOr = 22,
  kOpSin = 23,
  kOpCos = 24,
  kOpTan = 25,
  kOpAsin = 26,
  kOpAcos = 27,
  kOpAtan = 28,
  kOpSinh = 29,
  kOpCosh = 30,
  kOpTanh = 31,
  kOpExp = 32,
  kOpLog = 33,
  kOpLog10 = 34,
  kOpSqrt = 35,
  kOpAbs = 36,
  kOpPow = 37,
};

struct FormulaOp {
  std::uint8_t opcode = kOpConstant;
  double value = 0;          // kOpConstant only
  std::uint8_t variable = 0; // kOpVariable only: 0 is X1 ... 8 is X9
};

// Values held on the evaluator's stack at most.
inline constexpr std::size_t kFormulaStackSize = 64;

// A compiled ASAP2 formula; immutable and safe to evaluate from several
// threads at once.
struct Formula {
  std::string text; // as given to compileFormula, before constant expansion
  std::vector<FormulaOp> program;
  std::size_t maxDepth = 0;

  // variables[i] is X(i+1); missing variables read 0. An empty program gives 0.
  double evaluate(std::span<const double> variables) const;
};

// Replaces "$(NAME)" and "sysc(NAME)" by "(" + value + ")".
Result<std::string> expandSystemConstants(std::string text, const SystemConstants& constants);
Result<std::string> expandSystemConstantsIn(std::string_view text, const SystemConstants& constants);

Result<Formula> compileFormula(std::string_view text, const SystemConstants& constants);

} // namespace q7::a2l
