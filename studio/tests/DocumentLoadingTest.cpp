// Loading compiled ELF files and A2L files into the document.
#include <gtest/gtest.h>

#include <algorithm>

#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

using q7::test::writeFile;

// Returns the first match of a linear scan, or nullptr. The pointer refers to an element of
// doc.variables, so look the name up again after a load instead of keeping it.
const ElfVariable* find(const StudioDocument& doc, const std::string& name) {
  for (const ElfVariable& v : doc.variables)
    if (v.name == name) return &v;
  return nullptr;
}

TEST(DocumentLoading, ElfVariablesWithTheirTypes) {
  q7::test::TempDir dir;
  const StudioFixture fixture = buildStudioFixture(dir.path());
  // error must be checked before elf or symbols is used; a fixture that could not be built skips
  // the test instead of failing it.
  if (!fixture.error.empty()) GTEST_SKIP() << q7::test::firstLineOf(fixture.error);
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(fixture.elf).ok());
  EXPECT_TRUE(std::is_sorted(doc.variables.begin(), doc.variables.end(),
                             [](const ElfVariable& a, const ElfVariable& b) { return nameLess(a.name, b.name); }));
  const ElfVariable* voltage = find(doc, "cal_voltage");
  ASSERT_NE(voltage, nullptr);
  EXPECT_EQ(voltage->address, fixture.symbols.at("cal_voltage"));
  EXPECT_EQ(voltage->size(), 2u);
  // Stops here if the chain is too short, because the next lines index it. The outermost typedef
  // comes first and is the one typeText() shows.
  ASSERT_GE(voltage->typedefs().size(), 2u);
  EXPECT_EQ(voltage->typedefs()[0], "T_Sensor_mV");
  EXPECT_EQ(voltage->typedefs()[1], "T_Volt_mV");
  EXPECT_EQ(voltage->typeText(), "T_Sensor_mV");
  ASSERT_NE(voltage->a2lType(), nullptr);
  EXPECT_STREQ(voltage->a2lType()->keyword, "UWORD");
  const ElfVariable* element = find(doc, "arr2[1]");
  ASSERT_NE(element, nullptr);
  // Elements of arr2 are 4 bytes wide, so index 1 lies at the array's symbol address + 4.
  EXPECT_EQ(element->address, fixture.symbols.at("arr2") + 4);
  const ElfVariable* mode = find(doc, "g_mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(doc.typeOf(*mode)->kind, elf::TypeKind::enumeration);
  // With no A2L loaded yet, each variable has exactly one row.
  EXPECT_EQ(doc.rows.size(), doc.variables.size());

  writeFile(dir / "w.a2l", fixtureA2l(fixture, 8));
  ASSERT_TRUE(doc.loadA2l(dir / "w.a2l").ok());
  EXPECT_EQ(doc.a2lIndex.objects.size(), 3u);
  ASSERT_TRUE(doc.a2l.has_value());

  // A failed load keeps what was there.
  writeFile(dir / "bad.a2l", "/begin PROJECT");
  EXPECT_FALSE(doc.loadA2l(dir / "bad.a2l").ok());
  writeFile(dir / "bad.elf", "not an ELF file");
  EXPECT_FALSE(doc.loadElf(dir / "bad.elf").ok());
  // Both paths still name the files of the last successful loads, and the variables can still be
  // found.
  EXPECT_EQ(doc.a2lPath, dir / "w.a2l");
  EXPECT_EQ(doc.elfPath, fixture.elf);
  EXPECT_NE(find(doc, "cal_voltage"), nullptr);
}

// Only regular files are read, and each message names the file once.
TEST(DocumentLoading, FilesThatCannotBeReadAreRefusedByName) {
  q7::test::TempDir dir;
  const std::string folder = dir.path().string();
  writeFile(dir / "empty.a2l", "");
  writeFile(dir / "open.a2l", "/begin PROJECT P \"\"\n");
  StudioDocument doc;
  struct Case {
    bool elf;
    std::string path;
    std::string message;
  };
  // /dev/zero can be opened but never reaches an end, so the file type has to be checked before
  // reading to the end. One document serves all cases.
  for (const Case& c : {Case{true, folder, folder + ": not a file"}, Case{true, "/dev/zero", "/dev/zero: not a file"},
                        Case{false, folder, folder + ": not a file"}, Case{false, "/dev/zero", "/dev/zero: not a file"},
                        Case{false, folder + "/empty.a2l", folder + "/empty.a2l: no PROJECT block"},
                        Case{false, folder + "/open.a2l", folder + "/open.a2l: line 2: missing /end PROJECT for block at line 1"}}) {
    const Result<void> loaded = c.elf ? doc.loadElf(c.path) : doc.loadA2l(c.path);
    ASSERT_FALSE(loaded.ok()) << c.path;
    EXPECT_EQ(loaded.error().message, c.message);
  }
  // After six refused loads the document must still be empty.
  EXPECT_FALSE(doc.debugInfo);
  EXPECT_TRUE(doc.a2lPath.empty());
  q7::test::expectNotAFile(q7::test::errorOf([&](const std::filesystem::path& path) { return doc.loadElf(path); }));
  q7::test::expectNotAFile(q7::test::errorOf([&](const std::filesystem::path& path) { return doc.loadA2l(path); }));
}

TEST(DocumentLoading, LongArraysAreCutAndSymbolsWithoutDebugInformationPair) {
  q7::test::TempDir dir;
  const std::filesystem::path fixtures = q7::test::sourceDir() / "studio/tests/fixtures";
  // nodebug.c is compiled without -g, so its symbols reach big.elf through the symbol table alone,
  // while bigarray.c carries DWARF.
  const elf::test::Shell build = elf::test::shell(
      "cd '" + dir.path().string() + "' && gcc -O0 -c '" + (fixtures / "nodebug.c").string() + "' -o nodebug.o && " +
      "gcc -gdwarf-4 -O0 -no-pie -w -o big.elf '" + (fixtures / "bigarray.c").string() + "' nodebug.o");
  if (build.exitCode != 0) GTEST_SKIP() << "gcc failed: " << q7::test::firstLineOf(build.err);
  const auto symbols = elf::test::nmDataSymbols(dir / "big.elf");

  StudioDocument doc;
  // Set before the load, when no variable of that name exists yet, to show that loading applies
  // stored choices to the new rows.
  doc.choices["big[7]"].add = true;
  ASSERT_TRUE(doc.loadElf(dir / "big.elf").ok());
  // Cutting an array does not fail the load: 65536 (2^16) variables remain and a single warning
  // names big.
  EXPECT_EQ(doc.variables.size(), 65536u);
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_NE(doc.warnings[0].find("big"), std::string::npos) << doc.warnings[0];
  // hidden_sym has no row at this point; it gets one only once an A2L object names it.
  EXPECT_EQ(doc.rows.size(), 65536u);

  // hidden_sym is written with the address nm reported, so it agrees with the ELF. moved has no
  // partner there.
  writeFile(dir / "w.a2l",
            "ASAP2_VERSION 1 71\n/begin PROJECT P \"\" /begin MODULE M \"\"\n"
            "/begin MEASUREMENT hidden_sym \"\" SLONG NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS " +
                elf2a2l::formatHex(symbols.at("hidden_sym"), 8) +
                " /end MEASUREMENT\n"
                "/begin CHARACTERISTIC moved \"\" VALUE 0x10 RL 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC\n"
                "/end MODULE /end PROJECT\n");
  ASSERT_TRUE(doc.loadA2l(dir / "w.a2l").ok());
  // Returns a reference, so a missing row cannot be reported as null; the exception fails the test
  // instead.
  const auto row = [&](const std::string& name) -> const VariableRow& {
    for (const VariableRow& r : doc.rows)
      if (r.name == name) return r;
    throw std::runtime_error("no row " + name);
  };
  EXPECT_EQ(row("hidden_sym").status, RowStatus::Same);
  EXPECT_EQ(row("hidden_sym").note, "symbol table only");
  EXPECT_FALSE(row("hidden_sym").editable);
  EXPECT_EQ(row("moved").status, RowStatus::A2lOnly);
  EXPECT_TRUE(row("big[7]").add); // the choice made before the load
  EXPECT_FALSE(row("big[8]").add);
}

// Names that agree in their first eight or twelve bytes, names shorter than
// that, and names with a bracket among them are ordered by their whole text
// (indices by number), and two statics of one name keep the order of the
// debug information.
TEST(DocumentLoading, VariablesAreInTheOrderOfTheirNames) {
  q7::test::TempDir dir;
  // Each file has its own static twice_defined_x, and returning its address keeps it in use.
  // abcdefgh is exactly eight bytes long and abcdefghijkl twelve, so the other names differ just
  // before, at or after those lengths.
  writeFile(dir / "a.c", "static int twice_defined_x = 1; int* a(void) { return &twice_defined_x; }\n"
                         "int abcdefgh_1, abcdefgh_10, abcdefgh, abcdefghijkl_b, abcdefghijkl_a, abcdefghijkl, abc;\n"
                         "struct { int m[12]; } abcdefghij;\n"
                         "int main(void) { return 0; }\n");
  writeFile(dir / "b.c", "static int twice_defined_x = 2; int* b(void) { return &twice_defined_x; }\n");
  const elf::test::Shell build =
      elf::test::shell("cd '" + dir.path().string() + "' && gcc -gdwarf-4 -O0 -no-pie -w -o names.elf a.c b.c");
  if (build.exitCode != 0) GTEST_SKIP() << "gcc failed: " << q7::test::firstLineOf(build.err);

  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(dir / "names.elf").ok());
  std::vector<std::string> names;
  for (const ElfVariable& v : doc.variables) names.emplace_back(v.name);
  std::vector<std::string> expected = names;
  // std::sort is not stable, but equal names are identical strings, so this comparison cannot show
  // the order of the two statics. Their addresses are compared below for that.
  std::sort(expected.begin(), expected.end(), nameLess);
  EXPECT_EQ(names, expected);
  // position() yields names.size() for a missing name, so m[9] in last place would pass the
  // neighbour check below even without m[10]. This count rules that out.
  EXPECT_EQ(std::count(names.begin(), names.end(), "abcdefghij.m[10]"), 1);
  const auto position = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_EQ(position("abcdefghij.m[2]") + 1, position("abcdefghij.m[3]"));
  // Plain text order would put m[10] right after m[1], since '1' sorts before '9'.
  EXPECT_EQ(position("abcdefghij.m[9]") + 1, position("abcdefghij.m[10]"));
  // After the shared abcdefghij, '.' sorts before 'k', so even the last element precedes the
  // longer name.
  EXPECT_LT(position("abcdefghij.m[11]"), position("abcdefghijkl"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "abcdefghijkl_a"), 1);

  // The names are equal, so the addresses tell the two statics apart.
  std::vector<std::uint64_t> inDebugInfo;
  for (const elf::GlobalVariable& global : doc.debugInfo->variables)
    if (global.name == "twice_defined_x") inDebugInfo.push_back(global.address);
  std::vector<std::uint64_t> sorted;
  for (const ElfVariable& v : doc.variables)
    if (v.name == "twice_defined_x") sorted.push_back(v.address);
  // Without this, two empty lists would compare equal and prove nothing.
  ASSERT_EQ(inDebugInfo.size(), 2u);
  EXPECT_EQ(sorted, inDebugInfo);
}

} // namespace
} // namespace q7::studio::test
