/*
 * Checks the formula compiler from source text to evaluated number. compileFormula replaces system
 * constant references, parses the result and yields a postfix program, which evaluate runs on a
 * list of variable values. The tests pin the operator rules, the exact error messages, and two
 * limits: the stack depth of the program and the number of expansion rounds. Most inputs sit in
 * tables of text and expected outcome, so a new rule usually needs just one more row.
 */
#include "a2l/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace q7::a2l {
namespace {

const SystemConstants kNoConstants;

// Variables default to X1 = 3. A compile error is recorded as a test failure here, so the NaN
// returned afterwards can't make a row that expects NaN pass unnoticed. The streamed message is
// evaluated only when the check fails, which keeps error() from being called on a good result.
double evaluateText(const std::string& text, std::vector<double> variables = {3.0}) {
  const Result<Formula> formula = compileFormula(text, kNoConstants);
  EXPECT_TRUE(formula.ok()) << text << ": " << formula.error().message;
  if (!formula) return std::nan("");
  return formula.value().evaluate(variables);
}

// Builds a sum nested to the right: nested(3) is "1+(1+(1))". Each left operand waits on the stack
// until its parenthesis is done, so nested(n) evaluates to n and needs n stack slots.
std::string nested(int terms) {
  std::string text = "1";
  for (int i = 1; i < terms; ++i) text = "1+(" + text + ")";
  return text;
}

TEST(Formula, CompilesToPostfix) {
  const Result<Formula> formula = compileFormula("X1*2+1", kNoConstants);
  ASSERT_TRUE(formula.ok());
  const auto& program = formula.value().program;
  // The postfix order is X1 2 * 1 +. The stack holds 1, 2, 1, 2, 1 values after the five steps,
  // hence the maxDepth of 2 below. Variable numbers start at zero, so X1 is variable 0.
  ASSERT_EQ(program.size(), 5u);
  EXPECT_EQ(program[0].opcode, kOpVariable);
  EXPECT_EQ(program[0].variable, 0);
  EXPECT_EQ(program[1].opcode, kOpConstant);
  EXPECT_EQ(program[1].value, 2);
  EXPECT_EQ(program[2].opcode, kOpMultiply);
  EXPECT_EQ(program[3].opcode, kOpConstant);
  EXPECT_EQ(program[3].value, 1);
  EXPECT_EQ(program[4].opcode, kOpAdd);
  EXPECT_EQ(formula.value().maxDepth, 2u);
  EXPECT_EQ(formula.value().text, "X1*2+1");
  EXPECT_EQ(formula.value().evaluate(std::vector<double>{3.0}), 7);
}

TEST(Formula, EvaluatesPrecedenceFunctionsAndIntegerRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double expected;
  };
  // Rows are chosen so that a wrong precedence changes the result: "1<<3+1" is 1<<4 = 16, not 9,
  // and "1|2^3" is 1|1 = 1, while (1|2)^3 would give 0. The remainder keeps the sign of the
  // dividend and works on fractions, right shifts keep the sign, and NaN counts as true in && and
  // !. X2 and X9 have no value in the default list and read as 0.
  const Case cases[] = {
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"2-3-4", -5},
      {"8/4/2", 1},
      {"-2*3", -6},
      {"--X1", 3},
      {"+X1", 3},
      {"1<<3+1", 16},
      {"1|2^3", 1},
      {"6&3|8", 10},
      {"5%3", 2},
      {"-5%3", -2},
      {"7.5%2", 1.5},
      {"1 < 2 == 1", 1},
      {"3 >= 3", 1},
      {"3 <= 2", 0},
      {"3 > 2 && 0 || 1", 1},
      {"1 || 0 && 0", 1}, // && binds tighter than ||
      {"!0", 1},
      {"!X1 == 0", 1},
      {"~0", -1},
      {"~X1", -4},
      {"-1>>1", -1},
      {"-8>>1", -4},
      {"1<<64", 1},
      {"1<<-1", -0x1p63}, // the count is taken modulo 64
      {"3.9&1.9", 1},     // operands truncate toward zero
      {"0x10+1", 17},
      {"0XfF", 255},
      {"0x0000000000000000001", 1}, // leading zeros are not significant
      {"0xFFFFFFFFFFFFFFFF", 0x1p64},
      {".5*X1", 1.5},
      {"x*2", 6},
      {"X*2", 6},
      {"1e2+X1", 103},
      {"pow(X1,2)", 9},
      {"pow( X1 , 3 )", 27},
      {"sqrt(16)+abs(-2)+exp(0)+log(1)+log10(100)", 9},
      {"sin(0)+cos(0)+tan(0)+asin(0)+acos(1)+atan(0)+sinh(0)+cosh(0)+tanh(0)", 2},
      {"sqrt(-1)", nan},
      {"log(0)", -inf},
      {"1/0", inf},
      {"0/0 == 0/0", 0},
      {"0/0 != 0/0", 1},
      {"0/0 && 1", 1},
      {"!(0/0)", 0},
      {"(0/0) < 1", 0},
      {"5%0", nan},
      {"X2+1", 1},
      {"X9", 0},
      {" \tX1 * ( 2 ) \n", 6},
      {"((((1))))", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double value = evaluateText(c.text);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(value)) << value;
    else
      EXPECT_EQ(value, c.expected);
  }
}

TEST(Formula, ReadsSeveralVariables) {
  // X1 to X9 take the list entries in order: 1 + 10*2 + 100*9 = 921.
  EXPECT_EQ(evaluateText("X1+10*X2+100*X9", {1, 2, 3, 4, 5, 6, 7, 8, 9}), 921);
  EXPECT_EQ(evaluateText("X1", {}), 0);
}

TEST(Formula, ReportsParseFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // There is no implied multiplication, so "2X1" stops at the X. Variables end at X9 and function
  // names are case sensitive, which makes "X10" and "SIN" unknown identifiers. A bare "0x" is read
  // as the number 0 followed by a stray x, but "0xg" counts as a broken hex number.
  const Case cases[] = {
      {"X1+", "formula 'X1+': unexpected end"},
      {"", "formula '': unexpected end"},
      {"   ", "formula '   ': unexpected end"},
      {"X1 = 2", "formula 'X1 = 2': unexpected '='"},
      {"2X1", "formula '2X1': unexpected 'X'"},
      {"0x", "formula '0x': unexpected 'x'"},
      {"0x1FFFFFFFFFFFFFFFF", "formula '0x1FFFFFFFFFFFFFFFF': invalid hex number"},
      {"0xg", "formula '0xg': invalid hex number"},
      {"1e999", "formula '1e999': invalid number"},
      {".", "formula '.': invalid number"},
      {"X10", "formula 'X10': unknown identifier 'X10'"},
      {"X0", "formula 'X0': unknown identifier 'X0'"},
      {"SIN(X1)", "formula 'SIN(X1)': unknown identifier 'SIN'"},
      {"pow(X1)", "formula 'pow(X1)': ',' expected"},
      {"sin X1", "formula 'sin X1': '(' expected"},
      {"(X1", "formula '(X1': ')' expected"},
      {"X1)", "formula 'X1)': unexpected ')'"},
      {"#", "formula '#': unexpected '#'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Formula> formula = compileFormula(c.text, kNoConstants);
    // Ends the whole test, not just this row, because error() has no meaning on a successful
    // result.
    ASSERT_FALSE(formula.ok());
    EXPECT_EQ(formula.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(formula.error().message, c.message);
    EXPECT_EQ(formula.error().osError, 0);
    EXPECT_EQ(formula.error().nativeCode, -1);
  }
}

TEST(Formula, LimitsStackDepthAndNesting) {
  // 64 stack slots is the largest depth accepted; the 65 needed below is the first to be refused.
  const Result<Formula> fits = compileFormula(nested(64), kNoConstants);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits.value().maxDepth, 64u);
  EXPECT_EQ(fits.value().evaluate({}), 64);

  const Result<Formula> tooDeep = compileFormula(nested(65), kNoConstants);
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error().message, "formula too complex");

  // The limit is on depth, not length. Addition groups to the left, so the stack never holds more
  // than the running sum and the next 1, however many terms follow.
  std::string chain = "1";
  for (int i = 1; i < 10000; ++i) chain += "+1";
  const Result<Formula> longChain = compileFormula(chain, kNoConstants);
  ASSERT_TRUE(longChain.ok());
  EXPECT_EQ(longChain.value().maxDepth, 2u);
  EXPECT_EQ(longChain.value().evaluate({}), 10000);

  // Parentheses only group and add no stack use of their own.
  EXPECT_EQ(compileFormula("((((1))))", kNoConstants).value().maxDepth, 1u);

  // Nesting that would otherwise recurse without bound fails cleanly.
  for (const std::string& text : {std::string(100000, '('), std::string(100000, '-') + "1",
                                  std::string(100000, '(') + "1" + std::string(100000, ')'),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 50000; ++i) s += "abs(";
                                    return s;
                                  }()}) {
    // The unclosed "(" and "abs(" inputs also report the depth error instead of "unexpected end",
    // so the limit must strike before the parser reaches the end of the text.
    const Result<Formula> formula = compileFormula(text, kNoConstants);
    ASSERT_FALSE(formula.ok());
    EXPECT_EQ(formula.error().message, "formula too complex");
  }
}

TEST(Formula, DefaultFormulaEvaluatesToZero) {
  // With no program to run, the result is 0 whatever variables are passed.
  const Formula formula;
  EXPECT_EQ(formula.evaluate(std::vector<double>{5.0}), 0);
  EXPECT_EQ(formula.maxDepth, 0u);
  EXPECT_TRUE(formula.text.empty());
}

TEST(Formula, ExpandsSystemConstants) {
  // "OFFSET" and " OFFSET " are separate keys: names are looked up with their blanks, which is why
  // "sysc( OFFSET )" below finds 5 and not 2.
  const SystemConstants constants = {{"OFFSET", "2"}, {"SUM", "1+2"}, {" OFFSET ", "5"}, {"INNER", "$(OFFSET)"}};
  for (const char* text : {"X1+sysc(OFFSET)", "X1+$(OFFSET)"}) {
    const Result<Formula> formula = compileFormula(text, constants);
    ASSERT_TRUE(formula.ok()) << formula.error().message;
    EXPECT_EQ(formula.value().evaluate(std::vector<double>{3.0}), 5);
    // The formula keeps the text as written, with the reference still in it, not the expanded
    // form.
    EXPECT_EQ(formula.value().text, text);
  }
  // The value goes in with parentheses around it. With X1 = 3 this gives 3*(1+2) = 9; plain text
  // replacement would give 3*1+2 = 5.
  EXPECT_EQ(expandSystemConstants("X1*sysc(SUM)", constants).value(), "X1*(1+2)");
  EXPECT_EQ(expandSystemConstants("sysc( OFFSET )", constants).value(), "(5)");
  // INNER becomes "($(OFFSET))" and then "((2))", one pair of parentheses per replacement. SYSC in
  // capitals is no reference and stays as it is.
  EXPECT_EQ(expandSystemConstantsIn("sysc(INNER)*SYSC(x)", constants).value(), "((2))*SYSC(x)");
  EXPECT_EQ(expandSystemConstants("no references", constants).value(), "no references");
}

TEST(Formula, ReportsExpansionFailures) {
  // SELF refers to itself, A and B to each other through both notations, and each replacement of
  // DOUBLE brings in two new references. None of them can ever be fully expanded, so only the
  // round limit ends the work.
  const SystemConstants constants = {{"K", "("}, {"SELF", "sysc(SELF)"}, {"DOUBLE", "sysc(DOUBLE)+sysc(DOUBLE)"},
                                     {"A", "$(B)"}, {"B", "sysc(A)"}};
  struct Case {
    const char* text;
    ErrorCode code;
    const char* message;
  };
  // K shows that parse errors quote the expanded text: "sysc(K)" turns into "(()".
  const Case cases[] = {
      {"X1+sysc(OFFSET", ErrorCode::invalidArgument, "formula: unterminated system constant"},
      {"$(", ErrorCode::invalidArgument, "formula: unterminated system constant"},
      {"X1+sysc(OFFSET)", ErrorCode::notFound, "formula: unknown system constant 'OFFSET'"},
      {"sysc(K)", ErrorCode::invalidArgument, "formula '(()': unexpected ')'"},
      {"sysc(SELF)", ErrorCode::invalidArgument, "formula: system constants nested too deeply"},
      {"sysc(DOUBLE)", ErrorCode::invalidArgument, "formula: system constants nested too deeply"},
      {"$(A)", ErrorCode::invalidArgument, "formula: system constants nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Formula> formula = compileFormula(c.text, constants);
    ASSERT_FALSE(formula.ok());
    EXPECT_EQ(formula.error().code, c.code);
    EXPECT_EQ(formula.error().message, c.message);
  }
  // Conversions compile with no constants: a reference left in the text fails.
  const Result<Formula> leftOver = compileFormula("X1+$(OFFSET)", kNoConstants);
  ASSERT_FALSE(leftOver.ok());
  EXPECT_EQ(leftOver.error().code, ErrorCode::notFound);
  EXPECT_EQ(leftOver.error().message, "formula: unknown system constant 'OFFSET'");
}

// sysc(A1) -> $(B1) -> sysc(A2) -> ...: each later round replaces one B and the
// next A, so a chain ending at A15 needs 15 replacing rounds and one more that
// finds nothing; a chain ending at A16 still replaces in its 16th round.
SystemConstants alternatingChain(int last) {
  SystemConstants constants;
  // The last B points at an A that isn't defined. Nothing reaches it, since the last A is the
  // plain value 7.
  for (int i = 1; i <= last; ++i) {
    constants["A" + std::to_string(i)] = i == last ? "7" : "$(B" + std::to_string(i) + ")";
    constants["B" + std::to_string(i)] = "sysc(A" + std::to_string(i + 1) + ")";
  }
  return constants;
}

TEST(Formula, LimitsExpansionRounds) {
  const Result<Formula> fifteen = compileFormula("sysc(A1)", alternatingChain(15));
  ASSERT_TRUE(fifteen.ok()) << fifteen.error().message;
  EXPECT_EQ(fifteen.value().evaluate({}), 7);

  const Result<Formula> sixteen = compileFormula("sysc(A1)", alternatingChain(16));
  ASSERT_FALSE(sixteen.ok());
  EXPECT_EQ(sixteen.error().message, "formula: system constants nested too deeply");

  // A "$(" value holding a "sysc(" reference resolves within one round each.
  SystemConstants forward;
  // The 41 references D1 to D41 outnumber the rounds allowed above, so this compiles only because
  // one round follows several "$(" links in a row.
  for (int i = 1; i <= 40; ++i) forward["D" + std::to_string(i)] = "$(D" + std::to_string(i + 1) + ")";
  forward["D41"] = "sysc(E)";
  forward["E"] = "1";
  const Result<Formula> chained = compileFormula("$(D1)", forward);
  ASSERT_TRUE(chained.ok()) << chained.error().message;
  EXPECT_EQ(chained.value().evaluate({}), 1);
}

} // namespace
} // namespace q7::a2l
