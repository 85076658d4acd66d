/*
 * Exercises the packing of a project into a zip and its unpacking on real files in temporary
 * folders, and compares messages, reports and folder contents exactly. Export results are read
 * back by two other readers, Python's zipfile and libzip, and the import is fed zips built by
 * Python or libzip, some with their header bytes changed afterwards. Failures are provoked in two
 * ways: a file size limit in a child process, and a fault layer that first records the file calls
 * of a good run and then fails them one at a time. After a failure the tests look at what is left
 * on disk, so the listing of the folders before and after matters as much as the returned error.
 */
#include "workbench/project/ProjectExport.h"
#include "workbench/project/ProjectImport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/project/tests/ProjectFixtures.h"

namespace q7::gui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

// A non-zero exit is recorded as a failure with Python's stderr, but the output is returned all
// the same, so the caller's own comparison still runs.
std::string python(const std::string& script, const std::vector<std::string>& args) {
  // With "-c" Python sets sys.argv[0] to "-c", so the first element of args is sys.argv[1] in the
  // script.
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  const auto result = q7::test::runProgram("/usr/bin/python3", all);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

// Runs the check in a child whose files cannot grow beyond limit bytes, as
// on a full disk; true when the check held.
bool withFileSizeLimit(rlim_t limit, const std::function<bool()>& check) {
  // The limit holds for the whole process, so it is set in a child and the tests that follow can
  // still write large files. Gtest failures noted in the child would not reach the parent; the
  // check therefore returns a bool that travels as the exit code: 0 held, 1 did not hold, 3 the
  // limit could not be set. Both 1 and 3 come out as false.
  q7::test::ChildProcess child([&] {
    std::signal(SIGXFSZ, SIG_IGN); // a failed write instead of a killed process
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 3;
    return check() ? 0 : 1;
  });
  return child.wait(std::chrono::seconds(60)) == 0;
}

// Staging folders of this process left in the temporary folder.
std::vector<fs::path> stagingFolders() {
  // The process id keeps the folders of other test processes running at the same moment out of the
  // count. The closing underscore matters too: without it, process 12 would also match the folders
  // of process 123.
  const std::string prefix = "q7_project_" + std::to_string(::getpid()) + "_";
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) folders.push_back(entry.path());
  return folders;
}

// Meant to be compared with a count taken earlier in the same test, since a folder may already be
// there when the test starts.
std::size_t stagingLeftovers() { return stagingFolders().size(); }

// Notes this process's staging folders when made and removes those made
// since when it goes, whatever the checks found: a failed check leaves
// nothing in the temporary folder.
class StagingSweep {
public:
  // The sweep has to be made before the first export of a test; a folder that exists by now counts
  // as old and is left alone by the destructor.
  StagingSweep() : before_(stagingFolders()) {}
  ~StagingSweep() {
    for (const fs::path& folder : stagingFolders())
      if (std::find(before_.begin(), before_.end(), folder) == before_.end()) {
        // With an error_code, remove_all reports a failed removal there instead of throwing from a
        // destructor, which would end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
      }
  }
  // A copy would run its own sweep when it goes and could remove folders while the test still
  // looks at them.
  StagingSweep(const StagingSweep&) = delete;
  StagingSweep& operator=(const StagingSweep&) = delete;
  std::size_t before() const { return before_.size(); }

private:
  std::vector<fs::path> before_;
};

// Gives paths relative to folder, subfolders included as entries of their own. A folder that does
// not exist gives an empty list just as an empty one does, so a test that must tell the two apart
// asks fs::exists as well.
std::vector<std::string> allFiles(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  // Directory iteration has no defined order; sorting makes the lists comparable. The order is by
  // byte, so capitals come before small letters: "Bench.zip" stands before "a2l".
  std::sort(names.begin(), names.end());
  return names;
}

// Lists a zip as Python sees it: one line per entry, "name method", then the
// result of its CRC test.
const char* kListZip = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print(info.filename, "deflated" if info.compress_type == zipfile.ZIP_DEFLATED else info.compress_type)
    print("test", z.testzip())
    if len(sys.argv) > 2:
        sys.stdout.write(z.read(sys.argv[2]).decode("utf-8"))
)";

TEST(ProjectExport, SameNamedFilesMissingFileAndDbc) {
  TempDir dir;
  // Links in the temporary path are resolved first, so the path comparisons below hold whether or
  // not the export resolves links itself.
  const fs::path root = fs::canonical(dir.path());
  Project project;
  // Four ECUs refer to files all called engine.a2l, in e1 to e4. Only the first three are written,
  // so one export shows both the renaming of equal names and the handling of a file that is not
  // there.
  for (int i = 1; i <= 4; ++i) {
    EcuEntry ecu;
    ecu.name = "ecu" + std::to_string(i);
    ecu.config.a2l = root / ("e" + std::to_string(i)) / "engine.a2l";
    if (i < 4) {
      fs::create_directories(ecu.config.a2l.parent_path());
      writeFile(ecu.config.a2l, "/begin PROJECT e" + std::to_string(i) + " /end PROJECT\n");
    }
    project.ecus.push_back(ecu);
  }
  fs::create_directories(root / "dbc");
  writeFile(root / "dbc" / "body.dbc", "VERSION \"\"\n");
  project.buses.push_back({"body", root / "dbc" / "body.dbc", "PCAN_USBBUS1", 500000, false, std::nullopt});
  project.recordingsDir = "/somewhere/else";
  fs::create_directories(root / "proj");
  ASSERT_TRUE(writeProject(root / "proj" / "bench.q7p", project).ok());
  // The copy of the project and the bytes of its file are taken before the export and compared at
  // the end: exporting rewrites references in the zip only, not in the caller's project or its
  // saved file.
  const Project before = project;
  const std::string fileBefore = readFile(root / "proj" / "bench.q7p");

  const fs::path zip = root / "out" / "Bench.zip";
  fs::create_directories(zip.parent_path());
  const StagingSweep sweep;
  const std::size_t leftovers = sweep.before();
  auto exported = exportProjectZip(project, zip);
  ASSERT_TRUE(exported.ok()) << exported.error().message;
  const ExportReport& report = exported.value();
  // The project file takes its name from the zip, Bench, and not from bench.q7p, where the project
  // was saved. Equal names get a number in the order of the ECUs: e1 keeps engine.a2l, e2 becomes
  // engine_2.a2l, e3 engine_3.a2l.
  EXPECT_EQ(report.files, (std::vector<std::string>{"Bench.q7p", "a2l/engine.a2l", "a2l/engine_2.a2l",
                                                     "a2l/engine_3.a2l", "dbc/body.dbc"}));
  EXPECT_EQ(report.missing, std::vector<std::string>{(root / "e4" / "engine.a2l").string()});

  // The second argument makes the script print the project file's text after the CRC line, so one
  // run gives both the entry list and the JSON.
  const std::string listing = python(kListZip, {zip.string(), "Bench/Bench.q7p"});
  const std::string entries = "Bench/Bench.q7p deflated\nBench/a2l/engine.a2l deflated\n"
                              "Bench/a2l/engine_2.a2l deflated\nBench/a2l/engine_3.a2l deflated\n"
                              "Bench/dbc/body.dbc deflated\ntest None\n";
  // Must be an ASSERT: the next line cuts the listing at entries.size(), and substr throws when
  // the listing is shorter than that.
  ASSERT_EQ(listing.substr(0, entries.size()), entries);
  const json copy = json::parse(listing.substr(entries.size()));
  EXPECT_EQ(copy["ecus"][0]["session"]["a2l"], "a2l/engine.a2l");
  EXPECT_EQ(copy["ecus"][1]["session"]["a2l"], "a2l/engine_2.a2l");
  EXPECT_EQ(copy["ecus"][2]["session"]["a2l"], "a2l/engine_3.a2l");
  // The missing file keeps a reference that still means that file.
  EXPECT_EQ(copy["ecus"][3]["session"]["a2l"], (root / "e4" / "engine.a2l").string());
  EXPECT_EQ(copy["buses"][0]["dbc"], "dbc/body.dbc");
  // The absolute recordings folder of the source project is replaced by a relative one in the
  // copy.
  EXPECT_EQ(copy["recordingsDir"], "recordings");

  test::expectSameProject(before, project);
  EXPECT_EQ(readFile(root / "proj" / "bench.q7p"), fileBefore);
  EXPECT_EQ(allFiles(zip.parent_path()), std::vector<std::string>{"Bench.zip"}); // no .part left
  EXPECT_EQ(stagingLeftovers(), leftovers);
}

// Calls collectProjectFile directly, with one ExportState carried through all steps. The order of
// the steps is part of the test, because each name depends on the names and sources already taken.
TEST(ProjectExport, CollectedNames) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // Each file holds its own relative path as content, so a copy can be traced to its source
  // whatever name it was given.
  for (const char* name : {"a/engine.a2l", "b/Engine.a2l", "c/engine_2.a2l", "a/calib", "b/calib", "a/body.dbc"}) {
    fs::create_directories((root / name).parent_path());
    writeFile(root / name, name);
  }
  // Only the export folder itself is made here; the a2l and dbc folders below it have to come from
  // the collection.
  fs::create_directories(root / "stage" / "F");
  ExportState state;
  state.exportFolder = root / "stage" / "F";
  struct Step {
    fs::path reference;
    const char* sub;
    const char* name; // "" when not collected
  };
  // The third step shows why a numbered name is itself checked: engine_2.a2l is free by exact
  // spelling, but Engine_2.a2l from the second step takes it when case is ignored, so the number
  // is added to the stem engine_2 and gives engine_2_2.a2l.
  const std::vector<Step> steps = {
      {root / "a/engine.a2l", "a2l", "a2l/engine.a2l"},
      {root / "b/Engine.a2l", "a2l", "a2l/Engine_2.a2l"},   // case does not make a name free
      {root / "c/engine_2.a2l", "a2l", "a2l/engine_2_2.a2l"},
      {root / "b/../a/engine.a2l", "a2l", "a2l/engine.a2l"}, // the same file, written differently
      {root / "a/calib", "a2l", "a2l/calib"},
      {root / "b/calib", "a2l", "a2l/calib_2"},
      {root / "a/body.dbc", "dbc", "dbc/body.dbc"},
      {root / "a/engine.a2l", "dbc", "a2l/engine.a2l"}, // stored once, under its first folder
      {root / "a", "a2l", ""},                          // a folder is no file
      {root / "none.a2l", "a2l", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reference.string());
    auto collected = collectProjectFile(state, step.reference, step.sub);
    // Tests the first character, so an empty name selects the branch for references that are not
    // collected.
    if (*step.name) {
      // Stops the test before the empty optional would be dereferenced in the next line.
      ASSERT_TRUE(collected);
      EXPECT_EQ(*collected, state.exportFolder / step.name);
      EXPECT_TRUE(fs::is_regular_file(*collected));
    } else {
      EXPECT_FALSE(collected);
    }
  }
  // Eight steps succeed but six names are listed: the two further references to a/engine.a2l reuse
  // the stored copy and add nothing to the report.
  EXPECT_EQ(state.report.files, (std::vector<std::string>{"a2l/engine.a2l", "a2l/Engine_2.a2l", "a2l/engine_2_2.a2l",
                                                          "a2l/calib", "a2l/calib_2", "dbc/body.dbc"}));
  EXPECT_EQ(state.report.missing, (std::vector<std::string>{(root / "a").string(), (root / "none.a2l").string()}));
  // The content tells that Engine_2.a2l was copied from b and is not a second copy of
  // a/engine.a2l.
  EXPECT_EQ(readFile(state.exportFolder / "a2l/Engine_2.a2l"), "b/Engine.a2l");
}

TEST(ProjectExport, FailuresLeaveTheOldZipAndNothingElse) {
  TempDir dir;
  Project project;
  const StagingSweep sweep;
  const std::size_t leftovers = sweep.before();
  // The empty path and the one with a trailing separator have no file name at all; ".." does have
  // one by the rules of std::filesystem and must be refused all the same.
  for (const fs::path& bad : {fs::path(), dir.path() / "", dir.path() / ".."}) {
    auto refused = exportProjectZip(project, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "no file name for the export");
  }
  EXPECT_TRUE(allFiles(dir.path()).empty());

  const fs::path zip = dir / "Bench.zip";
  writeFile(zip, "old zip");

  // A folder in the way fails; no temporary file stays beside it.
  const fs::path folderZip = dir / "Folder.zip";
  fs::create_directories(folderZip / "inside");
  auto replaced = exportProjectZip(project, folderZip);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().code, ErrorCode::ioError);
  EXPECT_EQ(replaced.error().message, "cannot write " + folderZip.string() + ": Is a directory")
      << replaced.error().message;
  // The folder standing at the zip's place keeps its content, and the unrelated Bench.zip beside
  // it is untouched.
  EXPECT_EQ(allFiles(dir.path()), (std::vector<std::string>{"Bench.zip", "Folder.zip", "Folder.zip/inside"}));
  EXPECT_EQ(stagingLeftovers(), leftovers);

  // A full disk while zipping: the old zip stays whole.
  fs::create_directories(dir / "a2l");
  Project big;
  big.ecus.push_back({"big", {}});
  big.ecus[0].config.a2l = dir / "a2l" / "big.a2l";
  // Incompressible bytes: the staged copy fits the limit, the zip does not.
  std::string noise(300000, '\0');
  // A fixed seed gives the same bytes on each run. The top byte of the 32-bit state is used
  // because the low bits of such a generator repeat quickly: its lowest byte has a period of 256,
  // which deflate would shrink to almost nothing. The multiplication wraps, which is defined for
  // unsigned values.
  std::uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  writeFile(dir / "a2l" / "big.a2l", noise);
  // The limit leaves 10 bytes above the 300000 of the A2L, so its staged copy can be written. A
  // zip needs more even when it stores the data unshrunk: the fixed local header alone takes 30
  // bytes.
  EXPECT_TRUE(withFileSizeLimit(300010, [&] {
    auto full = exportProjectZip(big, zip);
    return !full.ok() && full.error().message == "cannot write " + zip.string() + " (disk full?)";
  }));
  // The export ran in the child, but on the same disk, so the parent can inspect what it left
  // behind.
  EXPECT_EQ(readFile(zip), "old zip");
  EXPECT_EQ(allFiles(dir.path()),
            (std::vector<std::string>{"Bench.zip", "Folder.zip", "Folder.zip/inside", "a2l", "a2l/big.a2l"}));

  // A name made only of an extension is all stem; an export replaces a zip.
  auto dotted = exportProjectZip(project, dir / ".zip");
  ASSERT_TRUE(dotted.ok()) << dotted.error().message;
  EXPECT_EQ(dotted.value().files, std::vector<std::string>{".zip.q7p"});
  ASSERT_TRUE(exportProjectZip(project, zip).ok());
  // Without a second argument the script prints the entries and the CRC result only. A project
  // without ECUs and buses gives a zip with just its project file.
  EXPECT_EQ(python(kListZip, {zip.string()}), "Bench/Bench.q7p deflated\ntest None\n");
}

// A zip's entries as "name: content" lines, read with libzip; empty when the
// file is no zip or an entry does not read back whole (its CRC checked).
std::string zipContents(const fs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS makes the opening fail when the headers do not agree with each other, so a
  // half-written zip comes out as "" rather than as a partial listing.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) return "";
  std::string listing;
  bool whole = true;
  for (zip_int64_t i = 0; whole && i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t info;
    zip_file_t* entry = nullptr;
    // The order of the && matters: the entry is opened only after its info was filled. If either
    // call fails, whole is false and the next line uses size 0 instead of reading an info that may
    // not be set.
    whole = zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info) == 0 &&
            (entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) != nullptr;
    std::string data(whole ? info.size : 0, '\0');
    whole = whole && zip_fread(entry, data.data(), data.size()) == static_cast<zip_int64_t>(data.size());
    // An opened entry is closed even when its read came up short, and an error reported by the
    // close counts as a damaged entry.
    if (entry && zip_fclose(entry) != 0) whole = false;
    if (whole) listing += std::string(info.name) + ": " + data + "\n";
  }
  // Releases the archive without writing anything back.
  zip_discard(archive);
  return whole ? listing : "";
}

// Each call the export makes through the file layer fails in turn, the
// collection of the A2L and the copy of the finished zip to its place among
// them: the old zip stays or the new one is whole, and neither a temporary
// file, a staging folder nor an open file is left.
TEST(ProjectExport, EachFailedFileCallLeavesTheOldZipOrTheNewOne) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "a2l");
  writeFile(root / "a2l" / "engine.a2l", "A2L of the engine");
  Project project;
  project.ecus.push_back({"engine", {}});
  project.ecus[0].config.a2l = root / "a2l" / "engine.a2l";
  const fs::path zip = root / "Bench.zip";
  const StagingSweep sweep;
  const std::size_t leftovers = sweep.before();
  // The calls of an undisturbed export, in order. The loop below fails call i of this list in
  // round i, which works because each round repeats the same export from the same starting state.
  std::vector<q7::test::FileCall> clean;
  std::string fresh;
  {
    // Written before the recorder exists, so the calls of this set-up cannot be in the numbering.
    // The loop keeps the same order.
    writeFile(zip, "old zip");
    q7::test::FileCallFaults faults;
    ASSERT_TRUE(exportProjectZip(project, zip).ok());
    // Taken before zipContents reads the zip, so that the list holds the export's calls alone.
    clean = faults.calls();
    fresh = zipContents(zip);
  }
  ASSERT_NE(fresh.find("Bench/a2l/engine.a2l: A2L of the engine\n"), std::string::npos) << fresh;
  // Guards the reach of the loop: if the finished zip were copied by other means, its copy would
  // be missing from the recorded calls and no round would fail it.
  std::size_t zipReads = 0;
  for (const q7::test::FileCall& call : clean)
    if (call.name == "read" && call.path.filename() == "archive.zip") ++zipReads;
  EXPECT_GE(zipReads, 1u); // the finished zip is copied to its place through the layer
  const std::vector<std::string> files{"Bench.zip", "a2l", "a2l/engine.a2l"};
  // The same prefix as in stagingFolders, but with the full path, because it is compared with the
  // paths of the recorded calls.
  const std::string staging = (fs::temp_directory_path() / ("q7_project_" + std::to_string(::getpid()) + "_")).string();
  for (std::size_t i = 0; i < clean.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + clean[i].name + " " + clean[i].path.filename().string());
    // The staging folder's removal at the end: what it could not remove stays
    // in the temporary folder, the export is whole all the same.
    const bool cleanUp = (clean[i].name == "unlink" || clean[i].name == "rmdir") &&
                         clean[i].path.string().rfind(staging, 0) == 0;
    writeFile(zip, "old zip");
    q7::test::FileCallFaults faults;
    faults.failAt(i, EIO);
    const auto exported = exportProjectZip(project, zip);
    // Three outcomes are accepted: success with the A2L reported as missing, success with the same
    // content as the clean run, or an error. What the zip must hold differs for each, so the old
    // content is looked for first.
    const bool old = readFile(zip) == "old zip";
    if (exported.ok() && !exported.value().missing.empty()) {
      // The A2L could not be collected: told, and its reference kept.
      EXPECT_EQ(exported.value().missing,
                std::vector<std::string>{(root / "a2l" / "engine.a2l").string() + " (Input/output error)"});
      EXPECT_EQ(zipContents(zip).find("Bench/a2l/engine.a2l"), std::string::npos);
    } else if (exported.ok()) {
      EXPECT_EQ(zipContents(zip), fresh);
    } else {
      EXPECT_EQ(exported.error().code, ErrorCode::ioError) << exported.error().message;
      EXPECT_NE(exported.error().message.find("Input/output error"), std::string::npos) << exported.error().message;
      // An error may also come after the new zip has taken its place. Then the old one is gone,
      // and the new one must be complete.
      if (!old) {
        EXPECT_EQ(zipContents(zip), fresh);
      }
    }
    // The exact list also catches a temporary file left beside the zip.
    EXPECT_EQ(allFiles(root), files);
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
    // A failed removal at the end does not fail the export, but leaves exactly one staging folder
    // more. It has to be removed here, since the following rounds count against the same starting
    // number.
    if (cleanUp) {
      EXPECT_TRUE(exported.ok());
      EXPECT_EQ(stagingLeftovers(), leftovers + 1);
      for (const fs::path& folder : stagingFolders()) fs::remove_all(folder);
    } else {
      EXPECT_EQ(stagingLeftovers(), leftovers);
    }
  }
}

// Builds the test zips with Python's zipfile, an independent writer that
// stores any name it is given.
const char* kMakeZips = R"(
import sys, os, zipfile
out = sys.argv[1]
def make(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for entry in entries:
            if isinstance(entry, zipfile.ZipInfo):
                z.writestr(entry, "target")
            else:
                z.writestr(entry, "content of " + entry)
make("dotdot.zip", ["P/P.q7p", "P/../evil.txt"])
make("absolute.zip", ["/P/x"])
make("drive.zip", ["C:/x"])
make("backslash.zip", ["P/P.q7p", "P\\x"])
# zipfile cannot write an empty name: write "Z" and cut it out.
make("empty-name.zip", ["Z"], zipfile.ZIP_STORED)
path = os.path.join(out, "empty-name.zip")
data = bytearray(open(path, "rb").read())
central = data.rfind(b"PK\x01\x02")
end = data.rfind(b"PK\x05\x06")
data[central + 28:central + 30] = (0).to_bytes(2, "little")
del data[central + 46]
end -= 1
size = int.from_bytes(data[end + 12:end + 16], "little") - 1
data[end + 12:end + 16] = size.to_bytes(4, "little")
data[end + 16:end + 20] = (central - 1).to_bytes(4, "little")
data[26:28] = (0).to_bytes(2, "little")
del data[30]
open(path, "wb").write(bytes(data))
make("two-folders.zip", ["P/P.q7p", "p/x"])
make("top-level.zip", ["readme.txt"])
make("two-projects.zip", ["P/A.q7p", "P/B.q7p"])
make("upper-case.zip", ["P/P.Q7P", "P/.q7p"])
make("empty.zip", [])
link = zipfile.ZipInfo("P/link")
link.create_system = 3
link.external_attr = 0o120777 << 16
make("link.zip", ["P/P.q7p", link])
with open(os.path.join(out, "text.zip"), "w") as f:
    f.write("this is not a zip\n")
with open(os.path.join(out, "short.zip"), "wb") as f:
    f.write(b"PK\x05\x06")
make("good.zip", ["P/", "P/P.q7p", "P/sub/other.q7p", "P/a2l/engine.a2l"])
# Stored entries whose bytes are then damaged: a flipped data byte (CRC), and
# a compression method nobody supports.
for name, patch in (("crc.zip", "data"), ("method.zip", "method")):
    path = os.path.join(out, name)
    make(name, ["P/P.q7p", "P/a2l/big.a2l"], zipfile.ZIP_STORED)
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("P/a2l/big.a2l")
    local = info.header_offset
    if patch == "data":
        start = local + 30 + len(info.filename.encode()) + len(info.extra)
        data[start] ^= 0xFF
    else:
        data[local + 8:local + 10] = (97).to_bytes(2, "little")
        central = data.rfind(b"PK\x01\x02")
        data[central + 10:central + 12] = (97).to_bytes(2, "little")
    open(path, "wb").write(bytes(data))
print("made")
)";

// Covers what can be refused from the list of entries alone: names that lead outside, links, a
// wrong layout and files that are no zip. The destination must not even be created.
TEST(ProjectImport, RefusesBeforeWritingAnything) {
  TempDir dir;
  ASSERT_EQ(python(kMakeZips, {dir.path().string()}), "made\n");
  struct Case {
    const char* zip;
    const char* message; // after the zip path
  };
  // absolute.zip and drive.zip contain no project file either, yet the refused entry is what gets
  // reported: the names are judged before the layout. In two-folders.zip P and p count as two
  // folders. upper-case.zip has no project file because the extension is compared with its case,
  // and a file called just ".q7p" has no extension.
  const std::vector<Case> cases = {
      {"dotdot.zip", ": refused entry \"P/../evil.txt\" (outside the project folder)"},
      {"absolute.zip", ": refused entry \"/P/x\" (outside the project folder)"},
      {"drive.zip", ": refused entry \"C:/x\" (outside the project folder)"},
      {"backslash.zip", ": refused entry \"P\\x\" (outside the project folder)"},
      {"empty-name.zip", ": refused entry \"\" (outside the project folder)"},
      {"link.zip", ": refused entry \"P/link\" (a link)"},
      {"two-folders.zip", ": not an exported project (expected one folder)"},
      {"top-level.zip", ": not an exported project (expected one folder)"},
      {"two-projects.zip", ": more than one project file"},
      {"upper-case.zip", ": no project file (.q7p) in the zip"},
      {"empty.zip", ": no project file (.q7p) in the zip"},
      {"text.zip", " is not a zip file"},
      {"short.zip", " is not a zip file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    const fs::path zip = dir / c.zip;
    // Each case has a destination of its own that does not exist yet, so finding it afterwards
    // means that the import made it.
    const fs::path destination = dir / (std::string("dest-") + c.zip);
    auto imported = importProjectZip(zip, destination);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(imported.error().message, zip.string() + c.message);
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));

  // A zip that is not there is named so, not judged by its content.
  auto missing = importProjectZip(dir / "none.zip", dir / "dest-none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open " + (dir / "none.zip").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "dest-none"));

  // A folder or a file of the project's name is left as it is.
  for (const bool asFile : {false, true}) {
    const fs::path destination = dir / (asFile ? "taken-file" : "taken-folder");
    fs::create_directories(destination);
    if (asFile) {
      writeFile(destination / "P", "mine");
    } else {
      fs::create_directory(destination / "P");
      writeFile(destination / "P" / "keep.txt", "mine");
    }
    // The listing compares names only; it shows that nothing was added or removed around the
    // existing P.
    const auto before = allFiles(destination);
    auto imported = importProjectZip(dir / "good.zip", destination);
    ASSERT_FALSE(imported.ok());
    // A name already taken in the destination is reported with the code alreadyOpen, apart from
    // the invalidArgument for the content of a zip.
    EXPECT_EQ(imported.error().code, ErrorCode::alreadyOpen);
    EXPECT_EQ(imported.error().message, (destination / "P").string() + " exists already - remove or rename it first");
    EXPECT_EQ(allFiles(destination), before);
  }
}

TEST(ProjectImport, DamagedEntriesLeaveNoFolder) {
  TempDir dir;
  ASSERT_EQ(python(kMakeZips, {dir.path().string()}), "made\n");
  // Both zips have an acceptable layout and an intact first entry, P/P.q7p; the damage is in the
  // second one. The error is therefore ioError with the name of that entry, and nothing of the
  // first may remain either.
  for (const char* name : {"crc.zip", "method.zip"}) {
    SCOPED_TRACE(name);
    const fs::path destination = dir / (std::string("dest-") + name);
    auto imported = importProjectZip(dir / name, destination);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code, ErrorCode::ioError);
    EXPECT_EQ(imported.error().message, "cannot unpack P/a2l/big.a2l to " + destination.string());
    EXPECT_TRUE(allFiles(destination).empty());
  }

  // A full disk while unpacking.
  const fs::path fullDestination = dir / "dest-full";
  // "content of P/P.q7p" is 18 bytes long, so the first file with content already passes the limit
  // of 10 and is the one named in the message.
  EXPECT_TRUE(withFileSizeLimit(10, [&] {
    auto full = importProjectZip(dir / "good.zip", fullDestination);
    return !full.ok() && full.error().message == "cannot unpack P/P.q7p to " + fullDestination.string();
  }));
  EXPECT_TRUE(allFiles(fullDestination).empty());

  const fs::path destination = dir / "dest-good";
  auto imported = importProjectZip(dir / "good.zip", destination);
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  // P/sub/other.q7p does not make a second project file: only files directly in the project's
  // folder are counted, otherwise this zip would be refused like two-projects.zip.
  EXPECT_EQ(imported.value(), destination / "P" / "P.q7p");
  EXPECT_EQ(allFiles(destination), (std::vector<std::string>{"P", "P/P.q7p", "P/a2l", "P/a2l/engine.a2l", "P/sub",
                                                             "P/sub/other.q7p"}));
  EXPECT_EQ(readFile(destination / "P" / "a2l" / "engine.a2l"), "content of P/a2l/engine.a2l");
}

// Each call the import makes through the file layer fails in turn, the
// writes of the unpacked files among them: the import names the entry it
// could not unpack and leaves no folder and no open file.
TEST(ProjectImport, EachFailedFileCallLeavesNoFolder) {
  TempDir dir;
  ASSERT_EQ(python(kMakeZips, {dir.path().string()}), "made\n");
  std::vector<q7::test::FileCall> clean;
  {
    // Records a good import into its own folder; the rounds below then fail its calls one by one.
    q7::test::FileCallFaults faults;
    ASSERT_TRUE(importProjectZip(dir / "good.zip", dir / "dest-clean").ok());
    clean = faults.calls();
  }
  std::vector<std::string> written;
  for (const q7::test::FileCall& call : clean)
    if (call.name == "write") written.push_back(call.path.filename().string());
  std::sort(written.begin(), written.end());
  // One write per file is expected, so each name appears once. It also proves that the unpacked
  // data passes through the fault layer and that its writes are among the calls failed below.
  EXPECT_EQ(written, (std::vector<std::string>{"P.q7p", "engine.a2l", "other.q7p"}));
  for (std::size_t i = 0; i < clean.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + clean[i].name + " " + clean[i].path.filename().string());
    // A fresh destination per round; with a P left from another import the call would end in
    // alreadyOpen before reaching the call that is to fail.
    const fs::path destination = dir / ("dest-" + std::to_string(i));
    q7::test::FileCallFaults faults;
    faults.failAt(i, EIO);
    const auto imported = importProjectZip(dir / "good.zip", destination);
    // Unlike the export, the import has no call whose failure may be passed over: each round must
    // end in an error.
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code, ErrorCode::ioError);
    EXPECT_EQ(imported.error().message.rfind("cannot unpack P/", 0), 0u) << imported.error().message;
    EXPECT_TRUE(allFiles(destination).empty());
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
  }
}

TEST(ProjectZip, ExportThenImportOpensWithEveryFileInside) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  Project project = test::fullProject(root / "src");
  // The A2L files are written by the test, each with its ECU's name in it, so that after the round
  // trip every reference can be checked to lead to its own file and not to a neighbour's.
  for (const EcuEntry& ecu : project.ecus) {
    fs::create_directories(ecu.config.a2l.parent_path());
    writeFile(ecu.config.a2l, "A2L of " + ecu.name);
  }
  fs::create_directories(project.buses[0].dbc.parent_path());
  writeFile(project.buses[0].dbc, "DBC");

  ASSERT_TRUE(exportProjectZip(project, root / "Bench.zip").ok());
  // Stored elsewhere under another name: the folder comes from the content.
  fs::create_directories(root / "downloads");
  fs::rename(root / "Bench.zip", root / "downloads" / "Copy.zip");
  auto imported = importProjectZip(root / "downloads" / "Copy.zip", root / "downloads");
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  const fs::path target = root / "downloads" / "Bench";
  EXPECT_EQ(imported.value(), target / "Bench.q7p");

  auto read = readProject(imported.value());
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Project& opened = read.value();
  for (const EcuEntry& ecu : opened.ecus) {
    SCOPED_TRACE(ecu.name);
    EXPECT_TRUE(fs::is_regular_file(ecu.config.a2l));
    // The added slash makes this a test for lying inside the folder; without it a path in a
    // sibling such as Bench2 would pass too.
    EXPECT_EQ(ecu.config.a2l.string().rfind(target.string() + "/", 0), 0u) << ecu.config.a2l;
    EXPECT_EQ(readFile(ecu.config.a2l), "A2L of " + ecu.name);
  }
  EXPECT_EQ(opened.buses.at(0).dbc, target / "dbc" / "body.dbc");
  EXPECT_TRUE(fs::is_regular_file(opened.buses[0].dbc));
  // Stays relative after reading, while the A2L and DBC references come back as full paths in the
  // unpacked folder.
  EXPECT_EQ(opened.recordingsDir, fs::path("recordings"));
  EXPECT_EQ(opened.displays, project.displays);
  EXPECT_EQ(opened.pages, project.pages);
  EXPECT_EQ(opened.imguiIni, project.imguiIni);
}

struct ZipEntry {
  std::string name;
  std::string data;
};

// Deflated at the best level, as a zip bomb would be.
void makeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  // ZIP_EXCL refuses a path that already exists, so each test zip needs a new name.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
  // goes on.
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipEntry& entry : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the entries must stay alive and unchanged until then; the caller's vector does, as it
    // outlives this call.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9), 0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Text that deflate shrinks only a little: lines of a counter's digits.
std::string plainText(std::size_t bytes) {
  std::string text;
  // Multiplying and taking the remainder scatters the counter, so neighbouring lines differ: 0,
  // 427799, 855598, 283394 and so on. That keeps the text far from the compression ratio at which
  // the import refuses an entry.
  for (std::uint64_t i = 0; text.size() < bytes; ++i) text += std::to_string(i * 2654435761u % 1000003u) + "\n";
  text.resize(bytes);
  return text;
}

// Sets the uncompressed size that the local header and the central directory
// declare for the entry, leaving its data as it is.
void declareSize(const fs::path& zip, const std::string& name, std::uint32_t size) {
  std::string bytes = readFile(zip);
  // Looks for the record with this signature and name, and overwrites its size field. The name
  // follows the fixed part of the record: 30 bytes in a local header, 46 in the central directory.
  // Comparing it also skips signature bytes that occur by chance in compressed data. Only
  // name.size() bytes are compared, so the first entry that starts with name is taken.
  const auto patch = [&](const char* signature, std::size_t nameOffset, std::size_t sizeOffset) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
      if (bytes.compare(at + nameOffset, name.size(), name) != 0) continue;
      // Zip fields are little-endian: 1000, or 0x3E8, is written as E8 03 00 00.
      for (int i = 0; i < 4; ++i) bytes[at + sizeOffset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
      return true;
    }
    return false;
  };
  // Both records get the same value, so they agree with each other and only the data contradicts
  // them.
  ASSERT_TRUE(patch("PK\x03\x04", 30, 22));
  ASSERT_TRUE(patch("PK\x01\x02", 46, 24));
  writeFile(zip, bytes);
}

TEST(ProjectImport, SizesAreCheckedBeforeAnythingIsWritten) {
  TempDir dir;
  // 8 MiB of zeros in a few kilobytes: over 1000 to 1.
  const fs::path bomb = dir / "bomb.zip";
  // 8u << 20 is 8388608, the number of bytes that the expected message names.
  makeZip(bomb, {{"P/P.q7p", "{}"}, {"P/a2l/big.a2l", std::string(8u << 20, '\0')}});
  ASSERT_LT(fs::file_size(bomb), 16u * 1024);
  const std::string a2l = plainText(600 * 1024);
  const fs::path large = dir / "large.zip";
  // Each A2L has 614400 bytes. Under the limit of 1 MiB, 1048576, the first fits together with the
  // 2 bytes of P.q7p, and the second brings the sum to 1228802. That is why two.a2l is the entry
  // refused.
  makeZip(large, {{"P/P.q7p", "{}"}, {"P/a2l/one.a2l", a2l}, {"P/a2l/two.a2l", a2l}});

  struct Case {
    const fs::path* zip;
    std::uint64_t limit;
    std::string message; // after the zip path
  };
  const std::vector<Case> cases = {
      {&bomb, kDefaultImportSizeLimit, ": refused entry \"P/a2l/big.a2l\" (8388608 bytes from "},
      {&large, 1u << 20, ": refused entry \"P/a2l/two.a2l\" (the project would unpack to more than its limit of "
                         "1048576 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Both cases and the import at the end share this folder, which works only because a refusal
    // does not create it.
    const fs::path destination = dir / "dest";
    auto imported = importProjectZip(*c.zip, destination, c.limit);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code, ErrorCode::invalidArgument);
    // Compared as a prefix, because the bomb's message goes on with its stored size, which depends
    // on the deflate implementation. The end of that message is checked separately below.
    EXPECT_EQ(imported.error().message.rfind(c.zip->string() + c.message, 0), 0u) << imported.error().message;
    EXPECT_FALSE(fs::exists(destination));
  }
  auto bombed = importProjectZip(bomb, dir / "dest");
  ASSERT_FALSE(bombed.ok());
  EXPECT_TRUE(bombed.error().message.ends_with(" stored, more than 1000 to 1)")) << bombed.error().message;

  // Within its limit the same zip unpacks whole.
  auto imported = importProjectZip(large, dir / "dest", 2u << 20);
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  EXPECT_EQ(readFile(dir / "dest" / "P" / "a2l" / "two.a2l"), a2l);
}

TEST(ProjectImport, AProjectLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  TempDir dir;
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize; the product is
  // widened to 64 bits first so that it does not overflow.
  const std::uint64_t freeBytes = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  // Entries whose central directory claims almost 4 GiB each, stored 1 to 1,
  // enough of them to pass the free space.
  constexpr std::uint64_t kClaimed = 0xFFFFFFF0;
  // One more than the quotient already passes the free space; the second extra entry leaves a
  // margin if space is freed meanwhile. With 10 GiB free, 10737418240 / 4294967280 gives 2, so 4
  // entries claim about 16 GiB.
  const std::uint64_t needed = freeBytes / kClaimed + 2;
  if (needed > 4096) GTEST_SKIP() << "more than 16 TiB free in " << dir.path();
  std::vector<ZipEntry> entries = {{"P/P.q7p", "{}"}};
  for (std::uint64_t i = 0; i < needed; ++i) entries.push_back({"P/big" + std::to_string(i) + ".bin", "x"});
  const fs::path zip = dir / "huge.zip";
  makeZip(zip, entries);
  std::string bytes = readFile(zip);
  // Only the central directory is changed; the local headers and the one-byte contents stay. The
  // comparison at offset 46 picks the entries called P/big... and passes over P/P.q7p.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 1)) {
    if (bytes.compare(at + 46, 5, "P/big") != 0) continue;
    // 20 is the compressed and 24 the uncompressed size. Giving both the same value makes the
    // ratio 1 to 1, so the entry is not refused for its compression before the free space is
    // looked at.
    for (const std::size_t field : {20, 24})
      for (int i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<char>((kClaimed >> (8 * i)) & 0xFF);
  }
  writeFile(zip, bytes);

  const fs::path destination = dir / "dest";
  // The largest possible limit takes the size limit out of play and leaves the free space to
  // decide.
  auto imported = importProjectZip(zip, destination, UINT64_MAX);
  ASSERT_FALSE(imported.ok());
  // Lack of space is an ioError, whereas a zip over its size limit or ratio gives invalidArgument.
  EXPECT_EQ(imported.error().code, ErrorCode::ioError);
  const std::string& message = imported.error().message;
  // Which entry passes the free space depends on the disk, so its number and the byte count are
  // left out of the comparison.
  EXPECT_EQ(message.rfind(zip.string() + ": refused entry \"P/big", 0), 0u) << message;
  EXPECT_NE(message.find("(the project would unpack to more than the "), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(" bytes free in " + destination.string() + ")")) << message;
  EXPECT_FALSE(fs::exists(destination));
}

TEST(ProjectImport, AnEntryLargerOrSmallerThanDeclaredRemovesTheFolder) {
  TempDir dir;
  const std::string a2l = plainText(200 * 1024);
  struct Case {
    std::uint32_t declared;
    std::string reason; // after the unpack message; empty: the library's own finding
  };
  // The data is 204800 bytes long. One case declares far less, 1000, the other one byte too many,
  // 204801. For the first the whole message is fixed; for the second only its beginning, as the
  // rest is the library's wording.
  const std::vector<Case> cases = {
      {1000, ": more data than the 1000 bytes its header declares"},
      {static_cast<std::uint32_t>(a2l.size() + 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    const fs::path zip = dir / ("lying-" + std::to_string(c.declared) + ".zip");
    // The entry with the wrong size stands between two good ones, so the import has to stop in the
    // middle and take back P.q7p, too.
    makeZip(zip, {{"P/P.q7p", "{}"}, {"P/a2l/engine.a2l", a2l}, {"P/z.txt", "after"}});
    declareSize(zip, "P/a2l/engine.a2l", c.declared);
    const fs::path destination = dir / ("dest-" + std::to_string(c.declared));
    auto imported = importProjectZip(zip, destination);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().code, ErrorCode::ioError);
    const std::string unpack = "cannot unpack P/a2l/engine.a2l to " + destination.string();
    if (c.reason.empty()) EXPECT_EQ(imported.error().message.rfind(unpack, 0), 0u) << imported.error().message;
    else EXPECT_EQ(imported.error().message, unpack + c.reason);
    EXPECT_TRUE(allFiles(destination).empty());
  }
}

} // namespace
} // namespace q7::gui
