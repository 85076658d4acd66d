// The A2L check on hand-made debug information with a symbol table built in
// memory (each rule and its report), and on a compiled fixture through the
// dump program, where the output must differ from the input in the edited
// tokens only.

#include "elf/A2lCheck.h"

#include <gtest/gtest.h>

#include <map>

#include "a2l/A2lObjectIndex.h"
#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "elf/tests/ElfBuilder.h"
#include "elf/tests/FixtureBuild.h"
#include "elf/tests/TypeTable.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::elf2a2l;
using q7::elf::test::Bytes;
using q7::elf::test::TypeTable;

namespace {

// An ELF file whose only content is a symbol table of data objects.
elf::ElfFile elfWithSymbols(const std::vector<std::pair<std::string, std::uint64_t>>& objects) {
  Bytes strings;
  // ELF string tables start with a zero byte, so that offset 0 means no name; the first real name
  // therefore lands at offset 1.
  strings.u8(0);
  Bytes symbols;
  // Entry 0 of an ELF symbol table is reserved and all zero. 24 bytes is the size of one 64-bit
  // entry, the same as the fields written for each object below: 4 + 1 + 1 + 2 + 8 + 8.
  symbols.raw(std::vector<std::uint8_t>(24, 0));
  for (const auto& [name, address] : objects) {
    const std::size_t nameOffset = strings.size();
    strings.str(name);
    symbols.u32(nameOffset).u8(0x11).u8(0).u16(3).u64(address).u64(64); // global STT_OBJECT
  }
  auto elf = elf::parseElf(elf::test::buildElf(true, true, {{".strtab", 3, strings.data}, {".symtab", 2, symbols.data, 0, 1}}),
                           "symbols");
  // A failed parse is recorded without stopping, and an empty file is returned so that the fixture
  // can still be constructed.
  EXPECT_TRUE(elf) << elf.error().message;
  return elf ? std::move(elf).value() : elf::ElfFile{};
}

// Debug information and symbols laid out so that each object of kA2l meets one rule of the check.
// Names, addresses and types here are tied to the literals in kA2l and in the expected reports; a
// change to one needs the others changed with it.
struct CheckFixture {
  TypeTable t;
  // "table" has no variable in the debug information, so its address can come from the symbol
  // table alone. "speed" is in both with different addresses: the tests expect 0x2000 from the
  // debug information, which shows that 0x9999 is not used.
  elf::ElfFile elf = elfWithSymbols({{"table", 0x8000}, {"speed", 0x9999}});

  CheckFixture() {
    const auto ushort = t.base("unsigned short", 2, 7);
    const auto schar = t.base("signed char", 1, 6);
    const auto uint = t.base("unsigned int", 4, 7);
    const auto sint = t.base("int", 4, 5);
    const auto mode = t.enumeration("mode", 1, {{0, "OFF"}, {1, "ON"}});
    t.variable("speed", 0x2000, ushort);
    // Elements are 4 bytes, so element 3 lies at 0x3000 + 3 * 4 = 0x300C. That is the address
    // buf_3 has in kA2l, and the object must come out without a change.
    t.variable("buf", 0x3000, t.array(sint, {4}));
    t.variable("cnt", 0x10, schar);
    t.variable("mode", 0x11, mode);
    t.variable("wide", 0x4000, uint);
    // The field b starts at bit 3 and is 3 bits wide, which makes its mask 0x7 << 3 = 0x38. The
    // A2L text says 0x7, so the masks differ while the address agrees.
    t.variable("bits", 0x5000, t.structure("bits", 4, {{"b", 0, uint, 3, 3}}));
    t.variable("gain", 0x6000, sint);
    t.variable("curve", 0x7000, sint);
    t.variable("axis", 0x7800, sint);
    // One past the largest 32-bit address, so it cannot be written as an eight-digit ECU_ADDRESS.
    t.variable("far", 0x100000000ull, uint);
    t.variable("lost", 0x20, schar);
  }

  // Stands in an empty report when the check fails, so a test goes on to its own comparisons after
  // the failure with the error message has been recorded.
  A2lCheckReport check(std::string_view text) const {
    auto report = checkA2lAgainstElf(elf, t.info, text);
    EXPECT_TRUE(report) << report.error().message;
    return report ? std::move(report).value() : A2lCheckReport{};
  }
};

// The order of the objects matters to the tests: reports are compared as ordered lists, the edits
// passed to replaced() follow the text, and entries 0 (speed) and 4 (wide) are looked up by index.
// RL_SWORD stores 2-byte values, which is what sets gain against its 4-byte variable.
const std::string kA2l = "ASAP2_VERSION 1 71\n"
                         "/begin PROJECT P \"\"\n"
                         "  /begin MODULE M \"\"\n"
                         "    /* speed moved */\n"
                         "    /begin MEASUREMENT speed \"\" UWORD NO_COMPU_METHOD 0 0 0 65535\n"
                         "      ECU_ADDRESS 0x1000\n"
                         "    /end MEASUREMENT\n"
                         "    /begin MEASUREMENT buf_3 \"\" SLONG NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x300C /end MEASUREMENT\n"
                         "    /begin MEASUREMENT cnt \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
                         "    /begin MEASUREMENT mode \"\" SBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x11 /end MEASUREMENT\n"
                         "    /begin MEASUREMENT wide \"\" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x4000 /end MEASUREMENT\n"
                         "    /begin MEASUREMENT bits.b \"\" ULONG NO_COMPU_METHOD 0 0 0 7 ECU_ADDRESS 0x5000 BIT_MASK 0x7\n"
                         "    /end MEASUREMENT\n"
                         "    /begin MEASUREMENT ghost \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x1 /end MEASUREMENT\n"
                         "    /begin CHARACTERISTIC gain \"\" VALUE 0x6000 RL_SWORD 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC\n"
                         "    /begin CHARACTERISTIC curve \"\" CURVE 0x7100 RL_SWORD 0 NO_COMPU_METHOD 0 1\n"
                         "      /begin AXIS_DESCR FIX_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 1 FIX_AXIS_PAR 0 1 2 /end AXIS_DESCR\n"
                         "    /end CHARACTERISTIC\n"
                         "    /begin CHARACTERISTIC table \"\" VAL_BLK 0x8100 RL_SWORD 0 NO_COMPU_METHOD 0 1 NUMBER 4 /end CHARACTERISTIC\n"
                         "    /begin AXIS_PTS axis \"\" 0x7800 NO_INPUT_QUANTITY RL_SWORD 0 NO_COMPU_METHOD 2 0 1 /end AXIS_PTS\n"
                         "    /begin MEASUREMENT far \"\" ULONG NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x100 /end MEASUREMENT\n"
                         "    /begin MEASUREMENT lost \"\" SBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT\n"
                         "    /begin RECORD_LAYOUT RL_SWORD FNC_VALUES 1 SWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
                         "  /end MODULE\n"
                         "/end PROJECT\n";

// `text` with each (old, new) replaced once, at the first place after the
// previous one: what an in-place edit of those tokens gives.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // Searching on from the last edit is what picks the right token among equal ones. In kA2l the
  // edit of "UWORD" comes after that of cnt's "UBYTE", so it reaches wide and passes over the
  // earlier UWORD of speed. Edits must therefore be listed in text order.
  std::size_t from = 0;
  for (const auto& [before, after] : edits) {
    const std::size_t at = text.find(before, from);
    // The marker cannot equal a real output, so the comparison fails and shows which token was not
    // there.
    if (at == std::string::npos) return "<" + before + " not found>";
    text.replace(at, before.size(), after);
    from = at + after.size();
  }
  return text;
}

std::string lineAt(const std::string& text, std::size_t at) {
  // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text. On a
  // last line without a newline the length is too large and substr stops at the end.
  const std::size_t from = text.rfind('\n', at) + 1;
  return text.substr(from, text.find('\n', at) - from);
}

} // namespace

TEST(A2lCheck, ChangesNotesAndMissingNames) {
  const CheckFixture f;
  const A2lCheckReport report = f.check(kA2l);
  // The counts add up to the objects: 1 changed, 11 unchanged and 1 missing (ghost) make 13.
  EXPECT_EQ(report.objects, 13u);
  // Counts address changes, not data types: cnt and wide get a new type below and still belong to
  // the unchanged ones.
  EXPECT_EQ(report.changed, 1u);
  EXPECT_EQ(report.unchanged, 11u); // every found object but the moved one; "lost" has no address
  // The limits 0 1 of cnt and wide fit their new types, so no change of limits is reported with
  // them. The limits test further down covers the other case.
  EXPECT_EQ(report.changes, (std::vector<std::string>{"speed: address 0x00001000 -> 0x00002000", "cnt: data type UBYTE -> SBYTE",
                                                      "wide: data type UWORD -> ULONG"}));
  EXPECT_EQ(report.missing, (std::vector<std::string>{"ghost"}));
  // Findings that are reported but leave the text as it was. For curve and table the address
  // differs, yet it is not patched: one is a CURVE and not a scalar, the other is known from the
  // symbol table alone. axis agrees in its address and gets no note.
  EXPECT_EQ(report.notes,
            (std::vector<std::string>{
                "bits.b: BIT_MASK 0x00000007 in the A2L, 0x00000038 in the ELF (not changed)",
                "gain: 4 byte(s) in the ELF, record layout RL_SWORD has 2 (not changed)",
                "curve: address 0x00007100 in the A2L, 0x00007000 for 'curve' in the ELF (not a scalar, not changed - check)",
                "table: address 0x00008100 in the A2L, 0x00008000 for 'table' in the ELF (symbol table only, not changed - check)",
                "far: address 0x00000100 in the A2L, 0x100000000 in the ELF does not fit 32 bits (not changed - check)"}));
  // Comparing the whole text proves that comments, spacing and the objects with notes came through
  // untouched, not just that the three tokens are right.
  EXPECT_EQ(report.text, replaced(kA2l, {{"0x1000", "0x00002000"}, {"UBYTE", "SBYTE"}, {"UWORD", "ULONG"}}));
}

// The new address of speed is four characters longer than the old one ("0x1000" against
// "0x00002000"), so everything behind it shifts. Indexing the corrected text afresh shows whether
// the later edits still hit their own tokens.
TEST(A2lCheck, LaterSpansStayRightAndASecondCheckChangesNothing) {
  const CheckFixture f;
  const A2lCheckReport first = f.check(kA2l);
  auto before = a2l::indexA2l(kA2l);
  auto after = a2l::indexA2l(first.text);
  ASSERT_TRUE(before && after);
  ASSERT_EQ(before.value().objects.size(), after.value().objects.size());
  for (std::size_t i = 0; i < after.value().objects.size(); ++i) {
    const a2l::A2lObjectEntry& was = before.value().objects[i];
    const a2l::A2lObjectEntry& is = after.value().objects[i];
    EXPECT_EQ(is.name(first.text), was.name(kA2l));
    EXPECT_EQ(first.text.substr(is.blockBegin, is.blockEnd() - is.blockBegin).substr(0, 7), "/begin ") << is.name(first.text);
    // The conversion follows the data type directly, so a type written at a wrong offset would
    // damage it. Entries without a conversion are skipped.
    if (is.conversionSpan().present()) { EXPECT_EQ(first.text.substr(is.conversionSpan().position, is.conversionSpan().length), was.conversion(kA2l)); }
  }
  EXPECT_EQ(after.value().objects[4].dataType(first.text), "ULONG");
  EXPECT_EQ(after.value().objects[0].address, 0x2000u);
  EXPECT_EQ(after.value().moduleEnd, first.text.find("/end MODULE"));

  // The corrected text must be a fixed point: no changes are left, while the notes come back
  // unchanged because nothing was done about them.
  const A2lCheckReport second = f.check(first.text);
  EXPECT_EQ(second.text, first.text);
  EXPECT_TRUE(second.changes.empty());
  EXPECT_EQ(second.changed, 0u);
  EXPECT_EQ(second.notes, first.notes);
}

TEST(A2lCheck, ObjectsOutsideAModuleAndBrokenText) {
  const CheckFixture f;
  // buf[1] names its element with brackets, where kA2l uses the form buf_3. Its address 0x3000 + 4
  // = 0x3004 is already right, so just the type is corrected; bits.b is the reverse case, with a
  // wrong address and a fitting type.
  const std::string text = "/begin MEASUREMENT bits.b \"\" ULONG X 0 0 0 7 ECU_ADDRESS 0x5004 BIT_MASK 0x7 /end MEASUREMENT\n"
                           "/begin MEASUREMENT buf[1] \"\" UWORD X 0 0 0 7 ECU_ADDRESS 0x3004 /end MEASUREMENT\n";
  const A2lCheckReport report = f.check(text);
  EXPECT_EQ(report.changes, (std::vector<std::string>{"bits.b: address 0x00005004 -> 0x00005000", "buf[1]: data type UWORD -> SLONG"}));
  // The A2L reader takes top-level blocks as one module, so masks are compared too.
  EXPECT_EQ(report.notes, (std::vector<std::string>{"bits.b: BIT_MASK 0x00000007 in the A2L, 0x00000038 in the ELF (not changed)"}));
  EXPECT_EQ(report.text, replaced(text, {{"0x5004", "0x00005000"}, {"UWORD", "SLONG"}}));

  // The string is never closed, so the text cannot be read and the check must return an error in
  // place of a report.
  auto broken = checkA2lAgainstElf(f.elf, f.t.info, "/begin MEASUREMENT x \"\n");
  ASSERT_FALSE(broken);
  // Searching backwards from position 0 can match at the very start only, so this tests the prefix
  // of the message.
  EXPECT_EQ(broken.error().message.rfind("A2L line ", 0), 0u) << broken.error().message;
}

TEST(A2lCheck, CompiledFixtureThroughTheDumpProgram) {
  q7::test::TempDir dir;
  std::string error;
  const std::filesystem::path exe = elf::test::buildOracle(dir.path(), error);
  ASSERT_FALSE(exe.empty()) << error;
  const q7::test::RunResult generated = elf::test::dumpGenerate(exe, dir / "all.json", R"({"variables":[{"name":"*"}]})");
  const auto dump = elf::test::dumpProgram().string();
  ASSERT_EQ(generated.exitCode, 0) << generated.err;

  // One moved address (to its neighbour's, inside the image) and one data
  // type too short for its variable.
  std::string input = generated.out;
  // The space after the name keeps the search from stopping at a longer name that begins the same
  // way.
  const std::size_t block = input.find("/begin MEASUREMENT g_vector[1] ");
  ASSERT_NE(block, std::string::npos);
  // Skips the 12 characters of "ECU_ADDRESS " to reach the number, which is taken as 10
  // characters: "0x" and eight digits.
  const std::size_t address = input.find("ECU_ADDRESS ", block) + 12;
  const std::string original = input.substr(address, 10);
  // The wrong address has to stay inside the ELF's sections: one outside them is merely noted and
  // not corrected, as counter_min shows in the units test. It also has the same width as the
  // original, so offsets into the text stay valid.
  const std::string moved = formatAddress(std::stoull(original, nullptr, 16) - 4);
  input.replace(address, 10, moved);
  const std::size_t type = input.find("SLONG", input.find("/begin MEASUREMENT g_outer.a "));
  input.replace(type, 5, "UWORD");
  q7::test::writeFile(dir / "in.a2l", input);

  const q7::test::RunResult checked = q7::test::runProgram(dump, {"check", exe.string(), (dir / "in.a2l").string()});
  ASSERT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_NE(checked.err.find("change: g_vector[1]: address " + moved + " -> " + original + "\n"), std::string::npos) << checked.err;
  EXPECT_NE(checked.err.find("change: g_outer.a: data type UWORD -> SLONG\n"), std::string::npos) << checked.err;
  EXPECT_EQ(checked.err.find("missing: "), std::string::npos) << checked.err;
  // Both edits must be undone exactly. This also requires that the limits, generated for SLONG and
  // never edited, are not rewritten when the type goes back from UWORD.
  EXPECT_EQ(checked.out, generated.out);
  q7::test::writeFile(dir / "out.a2l", checked.out);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "out.a2l"));
  const elf::test::Shell diff =
      elf::test::shell("diff " + (dir / "in.a2l").string() + " " + (dir / "out.a2l").string() + " | grep '^[<>]'");
  // The two offsets were found in the input but serve for the output too, since each replaced
  // token has the same length in both. The expected order needs g_outer.a to stand before
  // g_vector[1], and the two lines not to be adjacent, or diff would join them into one hunk.
  EXPECT_EQ(diff.out, "< " + lineAt(input, type) + "\n> " + lineAt(checked.out, type) + "\n< " + lineAt(input, address) + "\n> " +
                          lineAt(checked.out, address) + "\n");

  // A second check of the corrected file changes nothing.
  const q7::test::RunResult again = q7::test::runProgram(dump, {"check", exe.string(), (dir / "out.a2l").string()});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, checked.out);
  EXPECT_EQ(again.err.find("change: "), std::string::npos) << again.err;
}

namespace {

// The units fixture loaded in this process, with the A2L address text of each
// variable the tests name.
struct Units {
  // Holds the built program and is removed with the fixture.
  q7::test::TempDir dir;
  std::string error;
  elf::ElfFile elf;
  elf::DebugInfo debug;
  std::map<std::string, std::vector<std::uint64_t>> addresses; // by variable name, in DWARF order

  Units() {
    const std::filesystem::path exe = elf::test::buildUnits(dir.path(), error);
    // A failed step leaves its reason in error and the remaining members empty. The test looks at
    // error first and skips when it is set, so the other members are not used then.
    if (exe.empty()) return;
    auto file = elf::loadElf(exe);
    if (!file) {
      error = file.error().message;
      return;
    }
    elf = std::move(file).value();
    auto info = elf::readDwarf(elf);
    if (!info) {
      error = info.error().message;
      return;
    }
    debug = std::move(info).value();
    for (const elf::GlobalVariable& v : debug.variables) addresses[v.name].push_back(v.address);
  }
  // Throws std::out_of_range for an unknown name or index, so a variable missing from the fixture
  // ends the test instead of giving a made-up address.
  std::string at(const std::string& name, std::size_t which = 0) const { return formatAddress(addresses.at(name).at(which)); }
};

std::string module(const std::string& body) {
  return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n" + body + "  /end MODULE\n/end PROJECT\n";
}

std::string measurement(const std::string& name, const std::string& type, const std::string& limits,
                        const std::string& address) {
  // The limits are one string, "lower upper", and the address is put last, so a caller can append
  // further keywords to it, as the ECU_ADDRESS_EXTENSION case does.
  return "    /begin MEASUREMENT " + name + " \"\" " + type + " NO_COMPU_METHOD 0 0 " + limits + " ECU_ADDRESS " + address +
         " /end MEASUREMENT\n";
}

} // namespace

// Addresses in another address space, names several variables carry and
// variables the linker dropped are reported and never patched; data types
// that change take limits that fit them.
TEST(A2lCheck, NeverBreaksAnAddressOrALimitItCannotCompare) {
  const Units u;
  if (!u.error.empty()) GTEST_SKIP() << q7::test::firstLineOf(u.error);
  // These checks confirm what the cases below rest on: the linker dropped unused_var1, which
  // survives in a warning alone, and shared_count exists twice. Without them a different build
  // result would show up as a puzzling report.
  ASSERT_EQ(u.addresses.count("unused_var1"), 0u);
  ASSERT_FALSE(u.debug.warnings.empty());
  EXPECT_EQ(u.debug.warnings.back(), "DWARF: 1 variable(s) at address 0, left out as removed by the linker: unused_var1");
  ASSERT_EQ(u.addresses.at("shared_count").size(), 2u);

  // counter_step and shared_count are both given the address of counter_max, which lies inside the
  // image. The first name is unique and gets its own address back; the second fits two variables
  // and matches neither address, so it is left alone.
  const std::string text = module(
      measurement("counter_max", "ULONG", "0 1", "0x0001A00C ECU_ADDRESS_EXTENSION 1") +
      measurement("counter_min", "ULONG", "0 1", "0x80010004") + measurement("counter_step", "ULONG", "0 1", u.at("counter_max")) +
      measurement("shared_count", "SLONG", "0 1", u.at("counter_max")) +
      measurement("unused_var1", "SLONG", "0 1", "0x00004000") +
      measurement("narrowed", "ULONG", "0 4294967295", u.at("narrowed")) +
      measurement("signed_byte", "UBYTE", "0 255", u.at("signed_byte")));
  auto checked = checkA2lAgainstElf(u.elf, u.debug, text);
  ASSERT_TRUE(checked) << checked.error().message;
  const A2lCheckReport& report = checked.value();
  // Limits are cut just where they exceed the new type: 4294967295 becomes 65535 for UWORD and 255
  // becomes 127 for SBYTE. The lower limit 0 fits and stays; it is not widened to -128.
  EXPECT_EQ(report.changes, (std::vector<std::string>{"counter_step: address " + u.at("counter_max") + " -> " + u.at("counter_step"),
                                                      "narrowed: data type ULONG -> UWORD",
                                                      "narrowed: limits 0 4294967295 -> 0 65535",
                                                      "signed_byte: data type UBYTE -> SBYTE",
                                                      "signed_byte: limits 0 255 -> 0 127"}));
  EXPECT_EQ(report.notes,
            (std::vector<std::string>{
                "counter_max: address 0x0001A00C in the A2L, " + u.at("counter_max") +
                    " for 'counter_max' in the ELF (address extension 1, not changed - check)",
                "counter_min: address 0x80010004 in the A2L, " + u.at("counter_min") +
                    " for 'counter_min' in the ELF (A2L address outside the ELF's sections, not changed - check)",
                "shared_count: address " + u.at("counter_max") +
                    " in the A2L, 2 variables named 'shared_count' in the ELF (ambiguous, not changed - check)"}));
  EXPECT_EQ(report.missing, (std::vector<std::string>{"unused_var1"}));
  // counter_step is the one moved address; narrowed and signed_byte changed in type and limits,
  // which this count leaves out.
  EXPECT_EQ(report.changed, 1u);
  // The first edit lands on counter_step, the first object written with counter_max's address,
  // because the counter_max object itself carries 0x0001A00C. The same address in shared_count
  // comes later and must remain.
  EXPECT_EQ(report.text, replaced(text, {{u.at("counter_max"), u.at("counter_step")},
                                         {"ULONG", "UWORD"},
                                         {"4294967295", "65535"},
                                         {"UBYTE", "SBYTE"},
                                         {"0 255", "0 127"}}));

  // At the address of either static the object is that static.
  for (std::size_t which = 0; which < 2; ++which) {
    // Here the address settles which of the two variables is meant, so the shared name is no
    // longer ambiguous and neither a note nor a change may appear.
    auto same = checkA2lAgainstElf(u.elf, u.debug, module(measurement("shared_count", "SLONG", "0 1", u.at("shared_count", which))));
    ASSERT_TRUE(same);
    EXPECT_EQ(same.value().unchanged, 1u) << which;
    EXPECT_TRUE(same.value().notes.empty() && same.value().changes.empty()) << which;
  }
}
