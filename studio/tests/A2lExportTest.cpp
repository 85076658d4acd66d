// Export and in-place update on files: what each leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include "studio/A2lExport.h"
#include "studio/tests/HandMadeDocument.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

const std::string kLoaded = "ASAP2_VERSION 1 71\r\n/begin PROJECT P \"\"\r\n  /begin MODULE M \"\"\r\n"
                            "    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10 "
                            "/end MEASUREMENT\r\n  /end MODULE\r\n/end PROJECT\r\n";

class A2lExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    h.variable("m", 0x20, h.base("unsigned char", 1, 8));
    h.variable("n", 0x30, h.base("unsigned char", 1, 8));
    writeFile(dir / "ecu.a2l", kLoaded);
    ASSERT_TRUE(h.doc.loadA2l(dir / "ecu.a2l").ok());
    h.plan();
  }
  q7::test::TempDir dir;
  HandMadeDocument h;
};

TEST_F(A2lExportTest, ExportLeavesTheDocumentAndTheLoadedFile) {
  h.doc.setAdd(h.rowIndex("n"), true);
  auto report = exportA2l(h.doc, dir / "out.a2l");
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(readFile(dir / "out.a2l"), report.value().text);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "out.a2l"));
  EXPECT_NE(report.value().text.find("ECU_ADDRESS 0x00000020 /end MEASUREMENT\r\n    /begin MEASUREMENT n"),
            std::string::npos); // inserted lines end with a line feed only, the loaded ones keep CR LF
  EXPECT_EQ(readFile(dir / "ecu.a2l"), kLoaded);
  EXPECT_EQ(h.doc.a2lPath, dir / "ecu.a2l");

  auto missingFolder = exportA2l(h.doc, dir / "no" / "out.a2l");
  ASSERT_FALSE(missingFolder.ok());
  EXPECT_EQ(missingFolder.error().code, ErrorCode::ioError);
  EXPECT_EQ(missingFolder.error().message.rfind("cannot write " + (dir / "no" / "out.a2l").string(), 0), 0u)
      << missingFolder.error().message;

  // Over the loaded file itself, which an export would replace without a
  // backup: refused, nothing written.
  auto over = exportA2l(h.doc, dir / "ecu.a2l");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(readFile(dir / "ecu.a2l"), kLoaded);
  EXPECT_FALSE(fs::exists(dir / "ecu.a2l.bak"));
  EXPECT_EQ(h.doc.a2lText, kLoaded);
}

TEST_F(A2lExportTest, UpdateBacksUpWritesAndReloads) {
  auto report = updateA2l(h.doc);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report.value().addresses, 1u);
  EXPECT_EQ(readFile(dir / "ecu.a2l.bak"), kLoaded);
  const std::string updated = readFile(dir / "ecu.a2l");
  EXPECT_EQ(h.doc.a2lText, updated);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "ecu.a2l"));
  EXPECT_EQ(h.row("m").status, RowStatus::Same);
  // The index the update holds is that of the written text (the read-back
  // made it), not the one of the text before.
  auto written = a2l::indexA2l(updated);
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(h.doc.a2lIndex.objects.size(), 1u);
  EXPECT_EQ(h.doc.a2lIndex.objects[0].address, 0x20u);
  EXPECT_EQ(h.doc.a2lIndex.objects[0].addressSpan().position, written.value().objects[0].addressSpan().position);
  EXPECT_EQ(h.doc.a2lIndex.objects[0].addressSpan().length, written.value().objects[0].addressSpan().length);
  EXPECT_EQ(h.doc.a2lIndex.objects[0].blockEnd(), written.value().objects[0].blockEnd());
  EXPECT_EQ(h.doc.a2lIndex.moduleEnd, written.value().moduleEnd);
  EXPECT_TRUE(h.doc.a2lIndex.objects[0].read);
  ASSERT_TRUE(h.doc.a2l.has_value());
  ASSERT_EQ(h.doc.a2l->modules.size(), 1u);

  // Nothing left to change: nothing written, the backup of the first stays.
  auto again = updateA2l(h.doc);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again.value().unchanged);
  EXPECT_FALSE(report.value().unchanged);
  EXPECT_EQ(readFile(dir / "ecu.a2l"), updated);
  EXPECT_EQ(readFile(dir / "ecu.a2l.bak"), kLoaded);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
}

// The loaded file changed on disk after it was read, in each way that tells:
// the update writes nothing, backup included, and says what changed.
TEST_F(A2lExportTest, AnUpdateRefusesAFileThatChangedSinceItWasRead) {
  const std::string sameSize = [] {
    std::string text = kLoaded;
    text.replace(text.find("0x10"), 4, "0x11");
    return text;
  }();
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"its size", [](const fs::path& file) { writeFile(file, kLoaded + "/* a note */\r\n"); }},
      {"its content",
       [&](const fs::path& file) {
         const fs::file_time_type time = fs::last_write_time(file);
         writeFile(file, sameSize);
         fs::last_write_time(file, time);
       }},
      {"its time", [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2)); }},
      {"it is gone", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir / "ecu.a2l", kLoaded);
    ASSERT_TRUE(h.doc.loadA2l(dir / "ecu.a2l").ok());
    std::string before;
    c.change(dir / "ecu.a2l");
    if (fs::exists(dir / "ecu.a2l")) before = readFile(dir / "ecu.a2l");
    auto changed = a2lChangeOnDisk(h.doc);
    ASSERT_TRUE(changed.ok()) << changed.error().text();
    EXPECT_EQ(changed.value(), std::optional<std::string>(c.what));
    auto refused = updateA2l(h.doc);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, (dir / "ecu.a2l").string() + " changed on disk since it was read (" + c.what +
                                           "): nothing written; read it again to update it");
    EXPECT_FALSE(fs::exists(dir / "ecu.a2l.bak"));
    if (!before.empty()) {
      EXPECT_EQ(readFile(dir / "ecu.a2l"), before);
    }
    EXPECT_EQ(h.doc.a2lText, kLoaded);
  }
  // Read again, it is the file shown: the update goes ahead.
  writeFile(dir / "ecu.a2l", sameSize);
  ASSERT_TRUE(h.doc.loadA2l(dir / "ecu.a2l").ok());
  EXPECT_EQ(a2lChangeOnDisk(h.doc).value(), std::nullopt);
  auto report = updateA2l(h.doc);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(readFile(dir / "ecu.a2l.bak"), sameSize);
  // The update's own write is the file as the document holds it now.
  EXPECT_EQ(a2lChangeOnDisk(h.doc).value(), std::nullopt);
}

TEST_F(A2lExportTest, UpdateFailuresWriteNothing) {
  h.doc.closeA2l();
  auto noA2l = updateA2l(h.doc);
  ASSERT_FALSE(noA2l.ok());
  EXPECT_EQ(noA2l.error().message, "no A2L loaded (export a new one instead)");

  h.doc.a2lPath = dir / "ecu.a2l";
  h.doc.a2lText = "no module";
  h.doc.plan();
  auto noModule = updateA2l(h.doc);
  ASSERT_FALSE(noModule.ok());
  EXPECT_EQ(noModule.error().message, "the A2L has no MODULE");
  EXPECT_FALSE(fs::exists(dir / "ecu.a2l.bak"));
  EXPECT_EQ(readFile(dir / "ecu.a2l"), kLoaded);

  // A loaded file that cannot be read for its backup is named as such.
  ASSERT_TRUE(h.doc.loadA2l(dir / "ecu.a2l").ok());
  fs::remove(dir / "ecu.a2l");
  ASSERT_TRUE(fs::create_directory(dir / "ecu.a2l"));
  auto unreadable = updateA2l(h.doc);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, (dir / "ecu.a2l").string() + ": not a file");
  EXPECT_FALSE(fs::exists(dir / "ecu.a2l.bak"));
}

// Each call the update makes through the file layer fails in turn, those of
// the backup among them: the loaded file and its backup are each either as
// before or whole and new, nothing else is left in the folder and no file
// stays open.
TEST_F(A2lExportTest, EachFailedFileCallLeavesTheFileAndItsBackupWhole) {
  const std::string oldBackup = "the backup of an earlier update\n";
  std::string updated;
  std::vector<q7::test::FileCall> clean;
  {
    writeFile(dir / "ecu.a2l.bak", oldBackup);
    q7::test::FileCallFaults faults;
    ASSERT_TRUE(updateA2l(h.doc).ok());
    clean = faults.calls();
    updated = readFile(dir / "ecu.a2l");
  }
  std::size_t backupReads = 0;
  for (const q7::test::FileCall& call : clean)
    if (call.name == "read" && call.path.filename() == "ecu.a2l") ++backupReads;
  EXPECT_GE(backupReads, 1u); // the backup reads the loaded file through the layer
  for (std::size_t i = 0; i < clean.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + clean[i].name + " " + clean[i].path.filename().string());
    writeFile(dir / "ecu.a2l", kLoaded);
    writeFile(dir / "ecu.a2l.bak", oldBackup);
    ASSERT_TRUE(h.doc.loadA2l(dir / "ecu.a2l").ok());
    h.plan();
    q7::test::FileCallFaults faults;
    faults.failAt(i, EIO);
    const auto report = updateA2l(h.doc);
    const std::string file = readFile(dir / "ecu.a2l");
    const std::string backup = readFile(dir / "ecu.a2l.bak");
    EXPECT_TRUE(file == kLoaded || file == updated);
    EXPECT_TRUE(backup == oldBackup || backup == kLoaded);
    if (report.ok()) {
      EXPECT_EQ(file, updated);
      EXPECT_EQ(backup, kLoaded);
    } else {
      EXPECT_EQ(report.error().code, ErrorCode::ioError) << report.error().message;
      EXPECT_NE(report.error().message.find("Input/output error"), std::string::npos) << report.error().message;
      if (file == kLoaded) {
        EXPECT_EQ(h.doc.a2lText, kLoaded);
      }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ecu.a2l", "ecu.a2l.bak"}));
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
  }
}

} // namespace
} // namespace q7::studio::test
