// Which variable an A2L name binds to: its own name, the identifier form the
// studio writes, or the short name of an older file where one variable of the
// ELF has it; never one of several.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "studio/VariablePairing.h"
#include "studio/tests/HandMadeDocument.h"

namespace q7::studio::test {
namespace {

// Builds a small document by hand and checks which ELF variable each A2L name resolves to. The
// constructor fills two lists that the lookups work on together: the debug information, with one
// entry per whole variable and its short name, and the document's variables, where an array stands
// as its elements. The first two tests ask VariablePairing directly; the last one adds an A2L and
// reads the outcome from the planned rows. GoogleTest constructs the fixture anew for each test,
// so that A2L does not reach the others.
class VariablePairingTest : public ::testing::Test {
protected:
  VariablePairingTest() {
    const std::int32_t word = made.base("short int", 2, 5);
    for (const auto& [name, shortName, address] : std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
             {"front::value", "value", 0x100},
             {"rear::value", "value", 0x108},
             {"ctl::gain", "gain", 0x110},
             {"ctl::table", "table", 0x120},
             {"motor::tick()::n", "tick::n", 0x130},
             // overloads, whose statics have one A2L name
             {"f(int*)::n", "f::n", 0x134},
             {"f(int&)::n", "f::n", 0x138},
             {"plain", "", 0x140},
             {"counter", "", 0x150},
             {"counter", "", 0x154}}) {
      made.doc.debugInfo->variables.push_back({name, address, word, true, "u.cpp", shortName});
      if (name == "ctl::table") {
        // The elements are one 2-byte word apart, at 0x120 and 0x122. The document has no plain
        // "ctl::table" variable; that name is only in the debug information.
        made.variable("ctl::table[0]", address, word);
        made.variable("ctl::table[1]", address + 2, word);
      } else {
        made.variable(name, address, word);
      }
    }
    made.plan(); // sorts the variables
  }

  // Flattens a lookup to one string, so that a table of cases can compare it. Ambiguity is tested
  // first, then a negative index means no match. The names are copied into the result because the
  // views and the pairing end with the call.
  std::string found(std::string_view name) {
    VariablePairing pairing(made.doc.variables, true, made.doc.debugInfo.get());
    const VariablePairing::Found f = pairing.find(name);
    if (!f.ambiguous.empty()) {
      std::string text = "ambiguous:";
      for (const std::string_view global : f.ambiguous) text += " " + std::string(global);
      return text;
    }
    return f.variable < 0 ? "none" : std::string(made.doc.variables[static_cast<std::size_t>(f.variable)].name);
  }

  HandMadeDocument made;
};

TEST_F(VariablePairingTest, NamesBindToOneVariableOrToNone) {
  struct Case {
    const char* a2lName;
    const char* variable;
  };
  // In the identifier form, "motor::tick()::n" has an underscore for each of "::" and "()::",
  // giving "motor__tick____n", while "[1]" becomes "_1". Both overloads of f end up as
  // "f_int____n", so only the full spelling tells them apart. Ambiguous names are expected in
  // sorted order, '&' before '*', although the fixture adds them the other way round.
  for (const Case& c : {Case{"front::value", "front::value"}, Case{"front__value", "front::value"},
                        Case{"ctl::table[1]", "ctl::table[1]"}, Case{"ctl__table_1", "ctl::table[1]"},
                        Case{"motor__tick____n", "motor::tick()::n"}, Case{"plain", "plain"},
                        // older files' names, each of one variable
                        Case{"gain", "ctl::gain"}, Case{"table_1", "ctl::table[1]"}, Case{"table[0]", "ctl::table[0]"},
                        Case{"tick::n", "motor::tick()::n"}, Case{"tick__n", "motor::tick()::n"},
                        // of several, or of none
                        Case{"value", "ambiguous: front::value rear::value"}, Case{"gain_1", "none"},
                        Case{"front", "none"}, Case{"f_int____n", "ambiguous: f(int&)::n f(int*)::n"},
                        Case{"f(int*)::n", "f(int*)::n"}})
    EXPECT_EQ(found(c.a2lName), c.variable) << c.a2lName;
}

TEST_F(VariablePairingTest, CarriersAndWholeVariables) {
  VariablePairing pairing(made.doc.variables, true, made.doc.debugInfo.get());
  const std::int32_t counter = pairing.find("counter").variable;
  ASSERT_GE(counter, 0);
  // Both entries named "counter" are carriers; a name with a single variable gives an empty list,
  // not a list of one.
  EXPECT_EQ(pairing.carriers(counter).size(), 2u);
  EXPECT_TRUE(pairing.carriers(pairing.find("plain").variable).empty());
  // No variable lies at address 0, so a unique name has to be enough by itself.
  const elf::GlobalVariable* table = pairing.whole("table", 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->name, "ctl::table");
  EXPECT_EQ(pairing.whole("ctl::table", 0), table);
  EXPECT_EQ(pairing.whole("value", 0x108), nullptr); // two variables have it
  // Here the full names are equal, and the address picks the second entry.
  EXPECT_EQ(pairing.whole("counter", 0x154)->address, 0x154u);
}

// The plan makes a check of a name several variables have, by their old
// name or their identifier, and binds the old name of one.
TEST_F(VariablePairingTest, ThePlanLeavesAnAmbiguousObjectAsItIs) {
  // The addresses of "value" and "f_int____n" equal those of front::value and f(int*)::n, yet a
  // matching address must not settle the ambiguity.
  made.a2l(moduleText("/begin MEASUREMENT value \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x100 "
                      "/end MEASUREMENT\n"
                      "/begin MEASUREMENT gain \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x200 "
                      "/end MEASUREMENT\n"
                      "/begin MEASUREMENT f_int____n \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767 ECU_ADDRESS 0x134 "
                      "/end MEASUREMENT\n"));
  // The constructor planned before this A2L was added, so the rows need a new plan.
  made.plan();
  const VariableRow& value = made.row("value");
  EXPECT_EQ(value.status, RowStatus::Check);
  EXPECT_FALSE(value.editable);
  EXPECT_EQ(value.note, "2 variables of the ELF have this name without their scope: front::value, rear::value "
                        "(ambiguous, not changed)");
  const VariableRow& overload = made.row("f_int____n");
  EXPECT_EQ(overload.status, RowStatus::Check);
  EXPECT_FALSE(overload.editable);
  EXPECT_EQ(overload.note, "2 variables of the ELF have this A2L name: f(int&)::n, f(int*)::n (ambiguous, not changed)");
  const VariableRow& gain = made.row("gain");
  EXPECT_EQ(gain.status, RowStatus::Changed);
  EXPECT_EQ(gain.note, "address 0x00000200 -> 0x00000110");
}

} // namespace
} // namespace q7::studio::test
