// The renderer on the published A2L files: variables made to match every
// object, then moved and turned into the other kind.
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "a2l/A2lReader.h"
#include "studio/A2lRenderer.h"
#include "studio/tests/HandMadeDocument.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

// A document whose ELF has one 16-bit variable per object name, `shift` bytes
// past the object's address.
void matchEveryObject(HandMadeDocument& h, const std::string& text, std::uint64_t shift) {
  h.a2l(text);
  const auto u16 = h.base("unsigned short", 2, 7);
  std::map<std::string, std::uint64_t> names;
  for (const a2l::A2lObjectEntry& entry : h.doc.a2lIndex.objects) names.try_emplace(std::string(entry.name(text)), entry.address);
  for (const auto& [name, address] : names) h.variable(name, address + shift, u16);
  h.doc.updateTypes = false;
  h.plan();
}

TEST(PublishedA2l, UnchangedMovedAndRekinded) {
  const std::vector<std::filesystem::path> files = q7::test::a2lTestFiles();
  ASSERT_FALSE(files.empty()); // the repository carries files of its own
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = q7::test::readFile(file);

    HandMadeDocument same;
    matchEveryObject(same, text, 0);
    auto unchanged = renderA2l(same.doc);
    if (same.doc.a2lIndex.moduleEnd == a2l::TextSpan::npos) { // an IF_DATA fragment
      ASSERT_FALSE(unchanged.ok());
      EXPECT_EQ(unchanged.error().message, "the A2L has no MODULE");
      continue;
    }
    ASSERT_TRUE(unchanged.ok()) << unchanged.error().text();
    EXPECT_EQ(unchanged.value().text, text);

    HandMadeDocument moved;
    matchEveryObject(moved, text, 0x10);
    auto shifted = renderA2l(moved.doc);
    ASSERT_TRUE(shifted.ok()) << shifted.error().text();
    auto model = a2l::parse(shifted.value().text);
    ASSERT_TRUE(model.ok());
    const std::vector<std::string> inputProblems = q7::test::a2lTextProblems(text);
    EXPECT_TRUE(q7::test::a2lTextReadsAsCleanlyAs(shifted.value().text, inputProblems));
    // Checks stay as they are: addresses with an extension, which are of
    // another address space, masks on the whole variable, layouts of another
    // size than the variable's.
    std::size_t moves = 0;
    std::set<std::string> kept;
    for (const VariableRow& row : moved.doc.rows) {
      if (row.objectIndex < 0) continue;
      const a2l::A2lObjectEntry& entry = moved.doc.a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)];
      if (row.status == RowStatus::Check) {
        kept.insert(std::string(row.name));
        continue;
      }
      if (entry.addressSpan().present() && entry.kind != a2l::A2lObjectKind::AxisPts &&
          (entry.kind == a2l::A2lObjectKind::Measurement || entry.characteristicType(text) == "VALUE"))
        ++moves;
    }
    EXPECT_EQ(shifted.value().addresses, moves);
    // The document's model holds no objects (its index stands in for them).
    auto read = a2l::parse(text);
    ASSERT_TRUE(read.ok());
    const a2l::Module& before = read.value().modules.front();
    const a2l::Module& after = model.value().modules.front();
    ASSERT_EQ(after.measurements.size(), before.measurements.size());
    for (std::size_t i = 0; i < before.measurements.size(); ++i) {
      if (before.measurements[i].ecuAddress) {
        const std::uint32_t shift = kept.count(before.measurements[i].name) != 0 ? 0 : 0x10u;
        EXPECT_EQ(after.measurements[i].ecuAddress.value_or(0), *before.measurements[i].ecuAddress + shift)
            << before.measurements[i].name;
      }
    }

    // A measurement that an axis reads as its input stays one.
    std::set<std::string> inputs;
    for (const a2l::Characteristic& c : before.characteristics)
      for (const a2l::AxisDescr& axis : c.axisDescrs) inputs.insert(axis.inputQuantity);
    for (const a2l::AxisPts& a : before.axisPts) inputs.insert(a.inputQuantity);
    std::size_t flips = 0;
    std::size_t keptInputs = 0;
    for (std::size_t i = 0; i < moved.doc.rows.size(); ++i) {
      const VariableRow& row = moved.doc.rows[i];
      if (!row.editable) continue;
      const bool input = row.kindNow == ObjectKind::Measurement && inputs.count(std::string(row.name)) != 0;
      moved.doc.setKind(i, row.kindNow == ObjectKind::Measurement ? ObjectKind::Parameter : ObjectKind::Measurement);
      ++(input ? keptInputs : flips);
    }
    auto rekinded = renderA2l(moved.doc);
    ASSERT_TRUE(rekinded.ok()) << rekinded.error().text();
    EXPECT_EQ(rekinded.value().kindChanges, flips);
    EXPECT_EQ(std::count_if(rekinded.value().warnings.begin(), rekinded.value().warnings.end(),
                            [](const std::string& w) { return w.ends_with(": the input quantity of an axis, kept a MEASUREMENT"); }),
              static_cast<std::ptrdiff_t>(keptInputs));
    auto reread = a2l::parse(rekinded.value().text);
    ASSERT_TRUE(reread.ok());
    EXPECT_TRUE(q7::test::a2lTextReadsAsCleanlyAs(rekinded.value().text, inputProblems));
    EXPECT_EQ(reread.value().modules.front().measurements.size() + reread.value().modules.front().characteristics.size(),
              after.measurements.size() + after.characteristics.size());
  }
}

} // namespace
} // namespace q7::studio::test
