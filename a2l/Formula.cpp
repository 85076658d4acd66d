/*
 * Compiles formula text into a small postfix program and evaluates it on a stack of doubles.
 * compileFormula first replaces system constants in the text, then lets FormulaParser emit the
 * operations, operands before their operator, and finally measures how deep the stack will get.
 * Formula::evaluate runs the operations in order on a fixed array, which suffices because
 * compileFormula refuses programs that need more. stackEffect is shared by the measuring and the
 * evaluation, so a new opcode must be classified there as well.
 */
#include "a2l/Formula.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "a2l/CharClasses.h"
#include "platform/HexDigit.h"

namespace q7::a2l {

namespace {

// Rounds of constant expansion; a reference still replaced in the last round
// means the constants refer to each other too deeply (or to themselves).
constexpr int kExpansionRounds = 16;
// Bounds within one scan, where a value that reproduces its own reference
// would otherwise never end.
constexpr std::size_t kReplacementsPerScan = 4096;
// An expansion may add up to 1048576 characters to the original text, which stops values that
// multiply their own references.
constexpr std::size_t kExpansionGrowth = std::size_t{1} << 20;
// Operands nested in parentheses, prefix operators and function calls; keeps
// any formula text from exhausting the stack of the recursive parser.
constexpr int kMaxNesting = 256;

// The name must match exactly, so "SIN" is unknown. The argument count steers parsing only; on the
// stack, pow acts as a binary operator.
struct Function {
  std::string_view name;
  int arguments;
  std::uint8_t opcode;
};
constexpr Function kFunctions[] = {
    {"sin", 1, kOpSin},   {"cos", 1, kOpCos},     {"tan", 1, kOpTan},   {"asin", 1, kOpAsin},
    {"acos", 1, kOpAcos}, {"atan", 1, kOpAtan},   {"sinh", 1, kOpSinh}, {"cosh", 1, kOpCosh},
    {"tanh", 1, kOpTanh}, {"exp", 1, kOpExp},     {"log", 1, kOpLog},   {"log10", 1, kOpLog10},
    {"sqrt", 1, kOpSqrt}, {"abs", 1, kOpAbs},     {"pow", 2, kOpPow},
};

// A higher precedence binds tighter: * with 10 goes before + with 9.
struct BinaryOperator {
  std::string_view text;
  int precedence;
  std::uint8_t opcode;
};
// Searched in this order: two-character operators before their prefixes.
constexpr BinaryOperator kOperators[] = {
    {"||", 1, kOpLogicalOr}, {"&&", 2, kOpLogicalAnd}, {"==", 6, kOpEqual},      {"!=", 6, kOpNotEqual},
    {"<=", 7, kOpLessEqual}, {">=", 7, kOpGreaterEqual}, {"<<", 8, kOpShiftLeft}, {">>", 8, kOpShiftRight},
    {"|", 3, kOpBitOr},      {"^", 4, kOpBitXor},        {"&", 5, kOpBitAnd},     {"<", 7, kOpLess},
    {">", 7, kOpGreater},    {"+", 9, kOpAdd},           {"-", 9, kOpSubtract},   {"*", 10, kOpMultiply},
    {"/", 10, kOpDivide},    {"%", 10, kOpRemainder},
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Truncates toward zero; NaN and values outside the 64-bit range give -2^63.
std::int64_t toInt64(double v) {
  // The cast is undefined outside the 64-bit range, so the test comes first. The upper bound is
  // exclusive because 2^63 itself does not fit, and the negation catches NaN.
  if (!(v >= -0x1p63 && v < 0x1p63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The net change in stack size: a push adds one, a binary operator takes two and leaves one, and
// the remaining opcodes replace the top in place. The range test relies on the binary opcodes
// being numbered in one run from kOpAdd to kOpLogicalOr; kOpPow lies apart and is named.
int stackEffect(std::uint8_t opcode) {
  if (opcode == kOpConstant || opcode == kOpVariable) return 1;
  if ((opcode >= kOpAdd && opcode <= kOpLogicalOr) || opcode == kOpPow) return -1;
  return 0;
}

} // namespace

// Recursive descent with precedence climbing over the expanded text. The first
// failure stops the parse and its text is reported.
class FormulaParser {
public:
  // Only a view is kept, so the text must outlive the parser.
  explicit FormulaParser(std::string_view text) : text_(text) {}

  bool parse() {
    if (!parseBinary(0)) return false;
    skipSpace();
    // Text left after a complete expression is an error: "2 3" stops at the '3'.
    if (pos_ < text_.size()) return fail(std::string("unexpected '") + text_[pos_] + "'");
    return true;
  }
  std::vector<FormulaOp>& program() { return program_; }
  const std::string& error() const { return error_; }
  bool tooDeep() const { return tooDeep_; }

private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  void emit(std::uint8_t opcode, double value = 0, std::uint8_t variable = 0) {
    program_.push_back(FormulaOp{opcode, value, variable});
  }
  bool expect(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return fail(std::string("'") + c + "' expected");
  }

  // Does not move pos_, so an operator too weak for the current level stays in place for the
  // caller's loop.
  const BinaryOperator* peekOperator() const {
    const std::string_view rest = text_.substr(pos_);
    for (const BinaryOperator& op : kOperators)
      if (rest.starts_with(op.text)) return &op;
    return nullptr;
  }

  // Parses an operand, then each following operator of at least minPrecedence. For "1+2*3", the
  // right side of + is parsed with minimum 10 and takes the * as well, giving 1 2 3 * +.
  bool parseBinary(int minPrecedence) {
    if (!parseUnary()) return false;
    for (;;) {
      skipSpace();
      const BinaryOperator* op = peekOperator();
      if (!op || op->precedence < minPrecedence) return true;
      pos_ += op->text.size();
      // The plus 1 makes equal operators group from the left: in 8-3-2 the right side of the first
      // minus takes only the 3, so the result is 3 and not 7.
      if (!parseBinary(op->precedence + 1)) return false;
      emit(op->opcode);
    }
  }

  // Parentheses, prefix operators and function arguments all come back through here, so counting
  // at this one place bounds the recursion. The number itself takes a level too: 255 parentheses
  // around it pass, 256 do not.
  bool parseUnary() {
    if (depth_ >= kMaxNesting) {
      tooDeep_ = true;
      return fail("nested too deeply");
    }
    ++depth_;
    const bool ok = parseOperand();
    --depth_;
    return ok;
  }

  bool parseOperand() {
    skipSpace();
    if (pos_ >= text_.size()) return fail("unexpected end");
    const char c = text_[pos_];
    if (c == '~' || c == '-' || c == '!' || c == '+') {
      ++pos_;
      // The operand is parsed without binary operators, so a prefix binds tighter than any of
      // them: -2*3 becomes 2, negate, 3, multiply. A plus emits nothing.
      if (!parseUnary()) return false;
      if (c == '~') emit(kOpBitNot);
      if (c == '-') emit(kOpNegate);
      if (c == '!') emit(kOpLogicalNot);
      return true;
    }
    if (c == '(') {
      ++pos_;
      return parseBinary(0) && expect(')');
    }
    if (isDigit(c) || c == '.') return parseNumber();
    if (isLetter(c) || c == '_') return parseIdentifier();
    return fail(std::string("unexpected '") + c + "'");
  }

  bool parseNumber() {
    const std::string_view rest = text_.substr(pos_);
    // Hex has to be tried first, as the decimal reader would take the 0 of "0x1F" and stop at the
    // x.
    if (rest.size() >= 3 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
      std::size_t i = 2;
      while (i < rest.size() && rest[i] == '0') ++i;
      const bool anyDigit = i > 2 || (i < rest.size() && platform::hexDigitValue(rest[i]) >= 0);
      std::uint64_t value = 0;
      int significant = 0;
      for (; i < rest.size() && platform::hexDigitValue(rest[i]) >= 0; ++i) {
        // Leading zeros were skipped above and do not count; 16 significant digits fill exactly 64
        // bits, and one more would shift the first out.
        if (++significant > 16) return fail("invalid hex number");
        value = (value << 4) | static_cast<std::uint64_t>(platform::hexDigitValue(rest[i]));
      }
      if (!anyDigit) return fail("invalid hex number");
      pos_ += i;
      // Stored as a double, so a value above 2^53 may be rounded.
      emit(kOpConstant, static_cast<double>(value));
      return true;
    }
    double value = 0;
    // Independent of the locale; reads forms such as ".5" and "1e3". A number too large for a
    // double, such as 1e999, is reported as invalid.
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (result.ec != std::errc()) return fail("invalid number");
    pos_ += static_cast<std::size_t>(result.ptr - rest.data());
    emit(kOpConstant, value);
    return true;
  }

  bool parseIdentifier() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (isLetter(text_[pos_]) || isDigit(text_[pos_]) || text_[pos_] == '_')) ++pos_;
    // The whole name is taken before it is compared, so "X10" is an unknown identifier and not X1
    // followed by a 0.
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name == "X" || name == "x") {
      emit(kOpVariable, 0, 0);
      return true;
    }
    if (name.size() == 2 && (name[0] == 'X' || name[0] == 'x') && name[1] >= '1' && name[1] <= '9') {
      // X1 to X9 become indices 0 to 8; X1 is thus the same variable as a plain X.
      emit(kOpVariable, 0, static_cast<std::uint8_t>(name[1] - '1'));
      return true;
    }
    for (const Function& function : kFunctions) {
      if (function.name != name) continue;
      // The arguments leave their values on the stack in the order written, so for pow the base
      // lies below the exponent when the opcode runs.
      if (!expect('(') || !parseBinary(0)) return false;
      if (function.arguments == 2 && (!expect(',') || !parseBinary(0))) return false;
      if (!expect(')')) return false;
      emit(function.opcode);
      return true;
    }
    return fail("unknown identifier '" + std::string(name) + "'");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<FormulaOp> program_;
  std::string error_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

Result<std::string> expandSystemConstants(std::string text, const SystemConstants& constants) {
  const std::size_t sizeBound = text.size() + kExpansionGrowth;
  static constexpr std::string_view kForms[] = {"$(", "sysc("};
  // Each round replaces all "$(" references and then all "sysc(" ones. A sysc value that contains
  // "$(B)" brings back the first form, which only the next round picks up, so the text is finished
  // once a round replaces nothing.
  for (int round = 0; round < kExpansionRounds; ++round) {
    bool replaced = false;
    for (const std::string_view form : kForms) {
      std::size_t replacements = 0;
      std::size_t pos = 0;
      for (;;) {
        const std::size_t start = text.find(form, pos);
        if (start == std::string::npos) break;
        // The first closing parenthesis ends the name, so a name cannot contain one.
        const std::size_t close = text.find(')', start + form.size());
        if (close == std::string::npos) return invalidArgument("formula: unterminated system constant");
        const std::string name = text.substr(start + form.size(), close - start - form.size());
        const auto found = constants.find(name);
        if (found == constants.end())
          return Error{ErrorCode::notFound, "formula: unknown system constant '" + name + "'"};
        // The parentheses keep the value together: with K = 1+2, "$(K)*3" becomes "(1+2)*3", which
        // is 9, where the bare text would give 7.
        text.replace(start, close - start + 1, "(" + found->second + ")");
        replaced = true;
        // The inserted value is scanned again for the same form.
        pos = start;
        if (++replacements > kReplacementsPerScan || text.size() > sizeBound)
          return invalidArgument("formula: system constants nested too deeply");
      }
    }
    if (!replaced) return text;
  }
  return invalidArgument("formula: system constants nested too deeply");
}

Result<std::string> expandSystemConstantsIn(std::string_view text, const SystemConstants& constants) {
  return expandSystemConstants(std::string(text), constants);
}

Result<Formula> compileFormula(std::string_view text, const SystemConstants& constants) {
  Result<std::string> expanded = expandSystemConstantsIn(text, constants);
  if (!expanded) return expanded.error();

  FormulaParser parser(expanded.value());
  if (!parser.parse()) {
    // Here the message leaves out the formula text, which for other errors is quoted in its
    // expanded form.
    if (parser.tooDeep()) return invalidArgument("formula too complex");
    return invalidArgument("formula '" + expanded.value() + "': " + parser.error());
  }

  // Replays the program's pushes and pops without values. For 1 2 3 * + the depth goes 1, 2, 3, 2,
  // 1, so the maximum is 3.
  std::size_t depth = 0;
  std::size_t maxDepth = 0;
  for (const FormulaOp& op : parser.program()) {
    // A well-formed program never pops below zero; guard the arithmetic anyway.
    const int effect = stackEffect(op.opcode);
    if (effect > 0) ++depth;
    if (effect < 0 && depth > 0) --depth;
    if (depth > maxDepth) maxDepth = depth;
  }
  if (maxDepth > kFormulaStackSize) return invalidArgument("formula too complex");

  Formula formula;
  // Keeps the text as given, before constants were replaced.
  formula.text = std::string(text);
  formula.program = std::move(parser.program());
  formula.maxDepth = maxDepth;
  return formula;
}

double Formula::evaluate(std::span<const double> variables) const {
  std::array<double, kFormulaStackSize> stack;
  std::size_t top = 0; // number of values on the stack
  for (const FormulaOp& op : program) {
    const int effect = stackEffect(op.opcode);
    // Only a hand-built program can break these; compileFormula never does.
    if ((effect > 0 && top >= stack.size()) || (effect == 0 && top < 1) || (effect < 0 && top < 2))
      return std::numeric_limits<double>::quiet_NaN();
    if (op.opcode == kOpConstant) {
      stack[top++] = op.value;
      continue;
    }
    if (op.opcode == kOpVariable) {
      // A variable that the caller did not supply reads as 0.
      stack[top++] = op.variable < variables.size() ? variables[op.variable] : 0.0;
      continue;
    }
    if (effect == 0) {
      double& x = stack[top - 1];
      switch (op.opcode) {
      case kOpNegate: x = -x; break;
      case kOpLogicalNot: x = x == 0 ? 1.0 : 0.0; break;
      // Bit operators work on 64-bit integers, so fractions are cut off first: ~2.7 is ~2, which
      // is -3.
      case kOpBitNot: x = static_cast<double>(~toInt64(x)); break;
      case kOpSin: x = std::sin(x); break;
      case kOpCos: x = std::cos(x); break;
      case kOpTan: x = std::tan(x); break;
      case kOpAsin: x = std::asin(x); break;
      case kOpAcos: x = std::acos(x); break;
      case kOpAtan: x = std::atan(x); break;
      case kOpSinh: x = std::sinh(x); break;
      case kOpCosh: x = std::cosh(x); break;
      case kOpTanh: x = std::tanh(x); break;
      case kOpExp: x = std::exp(x); break;
      case kOpLog: x = std::log(x); break;
      case kOpLog10: x = std::log10(x); break;
      case kOpSqrt: x = std::sqrt(x); break;
      case kOpAbs: x = std::fabs(x); break;
      default: return std::numeric_limits<double>::quiet_NaN();
      }
      continue;
    }
    // The right operand was pushed last and is popped first; the left one is then the top and is
    // overwritten with the result.
    const double r = stack[--top];
    double& l = stack[top - 1];
    switch (op.opcode) {
    case kOpAdd: l = l + r; break;
    case kOpSubtract: l = l - r; break;
    case kOpMultiply: l = l * r; break;
    case kOpDivide: l = l / r; break;
    // The result takes the sign of the left operand: -7 % 3 is -1.
    case kOpRemainder: l = std::fmod(l, r); break;
    case kOpShiftLeft: {
      // Only the low six bits of the count are used, since a shift by 64 or more is undefined: 64
      // shifts by 0, 65 by 1 and -1 by 63.
      const auto count = static_cast<std::uint64_t>(toInt64(r)) & 63;
      // Shifted as unsigned, so bits pushed out at the top are dropped; the result is then read as
      // signed again, and 1 << 63 gives -2^63.
      l = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(toInt64(l)) << count));
      break;
    }
    case kOpShiftRight: {
      const auto count = static_cast<std::uint64_t>(toInt64(r)) & 63;
      // The shift is on a signed value and keeps the sign: -8 >> 1 is -4.
      l = static_cast<double>(toInt64(l) >> count);
      break;
    }
    case kOpLess: l = l < r ? 1.0 : 0.0; break;
    case kOpLessEqual: l = l <= r ? 1.0 : 0.0; break;
    case kOpGreater: l = l > r ? 1.0 : 0.0; break;
    case kOpGreaterEqual: l = l >= r ? 1.0 : 0.0; break;
    case kOpEqual: l = l == r ? 1.0 : 0.0; break;
    case kOpNotEqual: l = l != r ? 1.0 : 0.0; break;
    case kOpBitAnd: l = static_cast<double>(toInt64(l) & toInt64(r)); break;
    case kOpBitXor: l = static_cast<double>(toInt64(l) ^ toInt64(r)); break;
    case kOpBitOr: l = static_cast<double>(toInt64(l) | toInt64(r)); break;
    // Both sides have already been evaluated at this point, so there is no short circuit. NaN
    // differs from 0 and counts as true.
    case kOpLogicalAnd: l = (l != 0 && r != 0) ? 1.0 : 0.0; break;
    case kOpLogicalOr: l = (l != 0 || r != 0) ? 1.0 : 0.0; break;
    case kOpPow: l = std::pow(l, r); break;
    default: return std::numeric_limits<double>::quiet_NaN();
    }
  }
  // An empty program evaluates to 0.
  return top > 0 ? stack[top - 1] : 0.0;
}

} // namespace q7::a2l
