/*
 * Runs formula compiling, value formatting and A2L parsing under a German locale, whose decimal
 * sign is the comma. Any step that followed the C locale would misread "0.5" or print "1,50", and
 * the checks would fail.
 */
#include "a2l/A2lReader.h"
#include "a2l/Conversion.h"
#include "a2l/Formula.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace q7::a2l {
namespace {

// Numbers in A2L files, formulas and displayed values use the dot, whatever
// the user's locale says.
class DecimalCommaLocale : public ::testing::Test {
protected:
  void SetUp() override {
    // setlocale returns null when the system lacks this locale; the test is then skipped, as it
    // would prove nothing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  }
  // The locale belongs to the whole process, so leaving it set would affect later tests.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DecimalCommaLocale, FormulasAndFormattingKeepTheDot) {
  auto formula = compileFormula("X1*0.5+1.25", {});
  ASSERT_TRUE(formula) << formula.error().text();
  const double x[] = {3};
  EXPECT_DOUBLE_EQ(formula.value().evaluate(x), 2.75);

  ConversionSpec spec;
  spec.type = ConversionType::LINEAR;
  spec.linear = {0.5, 0};
  spec.format = "%6.2";
  auto conversion = Conversion::create(spec);
  ASSERT_TRUE(conversion);
  // 3 * 0.5 + 0 = 1.5, shown with the two decimals of "%6.2".
  const std::string text = conversion.value().format(3);
  EXPECT_NE(text.find("1.50"), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;
}

TEST_F(DecimalCommaLocale, A2lNumbersKeepTheDot) {
  const std::string text = R"(ASAP2_VERSION 1 61
/begin PROJECT P ""
  /begin MODULE M ""
    /begin COMPU_METHOD CM "" LINEAR "%6.2" "V"
      COEFFS_LINEAR 0.25 1.5
    /end COMPU_METHOD
  /end MODULE
/end PROJECT
)";
  auto file = parse(text);
  ASSERT_TRUE(file) << file.error().text();
  const auto* method = file.value().modules.at(0).findCompuMethod("CM");
  ASSERT_NE(method, nullptr);
  EXPECT_DOUBLE_EQ(method->coeffsLinear[0], 0.25);
  EXPECT_DOUBLE_EQ(method->coeffsLinear[1], 1.5);
}

} // namespace
} // namespace q7::a2l
