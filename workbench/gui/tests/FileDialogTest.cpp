/*
 * Tests the file dialog from its naming and sorting rules up to the drawn popup, and then the
 * embedded window icons. The rules run on literal values. The fixture fills a temporary directory,
 * and its tests set the dialog's fields and read back the listing, the typed choice or the error
 * without drawing. The last dialog tests draw in a headless ImGui context, where a click, a key
 * and the vertex colours show what a user would get.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/gui/FileDialog.h"
#include "workbench/gui/WindowIcon.h"

namespace q7::gui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keeps the listing's order, so comparisons check sorting as well as filtering.
std::vector<std::string> names(const FileDialog& dialog) {
  std::vector<std::string> out;
  for (const FileDialog::Entry& e : dialog.entries) out.push_back(e.fileName);
  return out;
}

TEST(FileDialogRules, ExtensionsFilterTextSizesAndDefaultExtension) {
  EXPECT_EQ(fileExtension("a/b.Q7P"), ".Q7P");
  // A leading dot starts a hidden name, not an extension; otherwise the last dot counts, and the
  // case is kept.
  EXPECT_EQ(fileExtension(".gitignore"), "");
  EXPECT_EQ(fileExtension("Makefile"), "");
  EXPECT_EQ(fileExtension("x.tar.gz"), ".gz");
  EXPECT_EQ(filterText({".q7p", ".json"}), "*.q7p, *.json");
  EXPECT_EQ(filterText({}), "all files");
  EXPECT_EQ(sizeText(1023), "1023 B");
  EXPECT_EQ(sizeText(1536), "1.5 KiB");
  EXPECT_EQ(sizeText(3u * 1024 * 1024), "3.0 MiB");
  // MiB is the largest unit: 5 TiB is 5 * 1024 * 1024 = 5242880 MiB.
  EXPECT_EQ(sizeText(5ull * 1024 * 1024 * 1024 * 1024), "5242880.0 MiB");
  const std::vector<std::string> text = {".txt", ".log"};
  // An extension outside the list counts as part of the name, so .txt is appended and does not
  // replace .csv. The comparison ignores case, which leaves .TXT alone.
  EXPECT_EQ(withDefaultExtension("/d/report.csv", text), fs::path("/d/report.csv.txt"));
  EXPECT_EQ(withDefaultExtension("/d/report", text), fs::path("/d/report.txt"));
  EXPECT_EQ(withDefaultExtension("/d/report.TXT", text), fs::path("/d/report.TXT"));
  EXPECT_EQ(withDefaultExtension("/d/report", {}), fs::path("/d/report"));
  EXPECT_EQ(resolveTarget("/d", "sub/x.q7p"), fs::path("/d/sub/x.q7p"));
  // An absolute name overrides the directory.
  EXPECT_EQ(resolveTarget("/d", "/e/x.q7p"), fs::path("/e/x.q7p"));
}

TEST(FileDialogRules, PlainDirectoriesFirstThenByLowerCasedName) {
  // Both flags are set for run1.rec, so it sorts among the files and not with the plain
  // directories. Lower-casing puts a.txt before B.txt; plain byte order would reverse them.
  std::vector<FileDialog::Entry> entries = {
      {"B.txt", false, true, 1}, {"a.txt", false, true, 1}, {"b", true, false, 0},
      {"A", true, false, 0},     {"run1.rec", true, true, 0}, {"ab", true, false, 0},
  };
  sortEntries(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.fileName);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "ab", "b", "a.txt", "B.txt", "run1.rec"}));
}

class FileDialogListing : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "A");
    fs::create_directories(dir / ".hidden");
    fs::create_directories(dir / "run1.rec");
    test::writeFile(dir / "a.txt", "x");
    // Two bytes against the one in a.txt, so the size check below can tell them apart.
    test::writeFile(dir / "B.TXT", "xy");
    test::writeFile(dir / ".gitignore", "");
    test::writeFile(dir / "p.q7p", "{}");
  }
  TempDir dir;
  FileDialog dialog;
};

TEST_F(FileDialogListing, FiltersHidesDotNamesAndListsMatchingDirectoriesAsFiles) {
  dialog.extensions = {".txt"};
  dialog.setDirectory(dir.path());
  // The filter ignores case and applies to files alone: p.q7p is dropped, while the directories
  // stay. Here run1.rec is a plain directory, hence its place before the files.
  EXPECT_EQ(names(dialog), (std::vector<std::string>{"A", "b", "run1.rec", "a.txt", "B.TXT"}));
  EXPECT_EQ(dialog.entries[4].size, 2u);

  dialog.showHidden = true;
  // The fields are set directly, so the listing has to be rebuilt before entries reflects them.
  dialog.listDirectory();
  EXPECT_EQ(names(dialog), (std::vector<std::string>{".hidden", "A", "b", "run1.rec", "a.txt", "B.TXT"}));

  dialog.mode = FileDialog::Mode::OpenFileOrDirectory;
  dialog.extensions = {".rec"};
  dialog.showHidden = false;
  dialog.listDirectory();
  // The directory run1.rec now matches the filter and can be chosen itself; A and b remain as ways
  // to navigate.
  EXPECT_EQ(names(dialog), (std::vector<std::string>{"A", "b", "run1.rec"}));
  EXPECT_TRUE(dialog.entries[2].choosable);

  // ".gitignore" has no extension: even shown, only "all files" lists it.
  dialog.mode = FileDialog::Mode::Open;
  dialog.extensions = {".txt"};
  dialog.showHidden = true;
  dialog.listDirectory();
  const std::vector<std::string> txt = names(dialog);
  EXPECT_EQ(std::count(txt.begin(), txt.end(), ".gitignore"), 0);
  dialog.extensions = {};
  dialog.listDirectory();
  const std::vector<std::string> all = names(dialog);
  EXPECT_EQ(std::count(all.begin(), all.end(), ".gitignore"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "p.q7p"), 1);
}

TEST_F(FileDialogListing, TypedNamesResolveToATargetOrAQuestionOrAnError) {
  // The file x does not exist but its parent does, which is enough to start there with the name
  // filled in.
  dialog.open("t", FileDialog::Mode::Save, dir / "x", {".q7p"}, {});
  // The dialog holds a resolved path, so the expected one is resolved too, in case the temporary
  // directory is reached through a symbolic link.
  EXPECT_EQ(dialog.directory, fs::weakly_canonical(dir.path()));
  EXPECT_EQ(dialog.nameText, "x");
  EXPECT_EQ(dialog.chooseTyped(), dialog.directory / "x.q7p");
  dialog.nameText = "p";
  // With the extension added, p becomes p.q7p, which SetUp wrote. An empty result means nothing is
  // chosen yet: the target is kept for the overwrite question.
  EXPECT_TRUE(dialog.chooseTyped().empty());
  EXPECT_TRUE(dialog.confirmOverwrite);
  EXPECT_EQ(dialog.overwriteTarget, dialog.directory / "p.q7p");
  EXPECT_EQ(dialog.nameText, "p.q7p");

  dialog.open("t", FileDialog::Mode::Open, {}, {".q7p"}, {});
  dialog.setDirectory(dir.path());
  dialog.nameText = "a.txt"; // the filter is not applied to a typed name
  EXPECT_EQ(dialog.chooseTyped(), dialog.directory / "a.txt");
  dialog.nameText = "nothing";
  EXPECT_TRUE(dialog.chooseTyped().empty());
  // A typed name is reported with the dialog's directory in front, and in this mode no extension
  // is added to it.
  EXPECT_EQ(dialog.errorText, "not found: " + (dialog.directory / "nothing").string());
  dialog.nameText = "b"; // a directory: entered, not chosen
  EXPECT_TRUE(dialog.chooseTyped().empty());
  EXPECT_EQ(dialog.directory.filename(), "b");

  dialog.open("t", FileDialog::Mode::OpenFileOrDirectory, {}, {".rec"}, {});
  dialog.setDirectory(dir.path());
  dialog.nameText = "run1.rec";
  EXPECT_EQ(dialog.chooseTyped(), dialog.directory / "run1.rec");

  // A file's full path in the directory field moves there and fills the name.
  dialog.directoryText = (dir / "a.txt").string();
  dialog.enterDirectoryText();
  EXPECT_EQ(dialog.directory, fs::weakly_canonical(dir.path()));
  EXPECT_EQ(dialog.nameText, "a.txt");
  dialog.directoryText = (dir / "none").string();
  dialog.enterDirectoryText();
  // The message carries the path as it was entered, not a resolved form.
  EXPECT_EQ(dialog.errorText, "not found: " + (dir / "none").string());
}

TEST_F(FileDialogListing, OpensInTheLastDirectoryAndAParentThatIsNoDirectoryIsIgnored) {
  dialog.open("t", FileDialog::Mode::Open, dir / "b" / "x.q7p", {".Q7P"}, {});
  // Opening lower-cases the extensions.
  EXPECT_EQ(dialog.extensions, (std::vector<std::string>{".q7p"}));
  EXPECT_EQ(dialog.directory.filename(), "b");
  dialog.open("t", FileDialog::Mode::Open, dir / "nowhere" / "x.q7p", {}, {});
  EXPECT_EQ(dialog.nameText, "");
  // Without a usable parent the name is dropped as well. The start is the working directory and
  // not b, so merely opening in b did not make it the last directory.
  EXPECT_EQ(dialog.directory, fs::weakly_canonical(fs::current_path()));
  dialog.lastDirectory = dir / "A";
  dialog.open("t", FileDialog::Mode::Open, {}, {}, {});
  EXPECT_EQ(dialog.directory.filename(), "A");
  dialog.setDirectory("/");
  // The parent of the root is the root, so going up from there stays put.
  dialog.setDirectory(dialog.directory.parent_path());
  EXPECT_EQ(dialog.directory, fs::path("/"));
}

TEST_F(FileDialogListing, TheModalAcceptsTheTypedNameThroughTheCallback) {
  test::HeadlessImGui imgui;
  fs::path chosen;
  int calls = 0;
  dialog.open("Open project", FileDialog::Mode::Open, dir / "p.q7p", {".q7p"}, [&](const fs::path& path) {
    chosen = path;
    ++calls;
  });
  auto draw = [&] {
    dialog.draw();
  };
  // Lets the popup open and settle its size before its geometry is read below.
  imgui.frames(2, draw);
  EXPECT_TRUE(imgui.context() != nullptr);
  bool open = false;
  // ImGui answers popup queries by the current ID stack, so this one is made inside a frame, right
  // after the dialog is drawn.
  imgui.frame([&] {
    dialog.draw();
    open = ImGui::IsPopupOpen("Open project");
  });
  ASSERT_TRUE(open);
  EXPECT_EQ(dialog.nameText, "p.q7p");
  // A click on "Open", the first button of the popup's last row, chooses.
  ImGuiWindow* popup = ImGui::FindWindowByName("Open project");
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The middle of the last row: from the popup's bottom edge up past the padding and half a frame
  // height. With a bottom at 500, padding 8 and height 19 this gives 482.5.
  const float buttonY = popup->Pos.y + popup->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2;
  imgui.click(popup->Pos.x + style.WindowPadding.x + 45, buttonY, draw);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(chosen, fs::weakly_canonical(dir.path()) / "p.q7p");
  // Accepting a file records its directory for the next opening.
  EXPECT_EQ(dialog.lastDirectory, fs::weakly_canonical(dir.path()));
  imgui.frame([&] {
    dialog.draw();
    open = ImGui::IsPopupOpen("Open project");
  });
  EXPECT_FALSE(open);

  dialog.open("Open project", FileDialog::Mode::Open, {}, {".q7p"}, [&](const fs::path&) { ++calls; });
  imgui.frames(2, draw);

  // Escape cancels without the callback.
  imgui.setKey(256, true);
  // A frame has to run while the key is down, or ImGui would not see the press.
  imgui.frame(draw);
  imgui.setKey(256, false);
  imgui.frame([&] {
    dialog.draw();
    open = ImGui::IsPopupOpen("Open project");
  });
  EXPECT_FALSE(open);
  // Still the one call from the click above; the second callback would have raised the same
  // counter.
  EXPECT_EQ(calls, 1);
}

// The dialog's background is opaque: the window under it, rows and all,
// does not show through its list of names.
TEST_F(FileDialogListing, TheDialogIsOpaqueOverTheWindowBelow) {
  test::HeadlessImGui imgui;
  dialog.open("Open project", FileDialog::Mode::Open, dir / "p.q7p", {".q7p"}, {});
  imgui.frames(3, [&] { dialog.draw(); });
  ImVec4 opaque = ImGui::GetStyleColorVec4(ImGuiCol_PopupBg);
  // The two counts below tell the colours apart by alpha alone, so an already opaque style would
  // make them contradict each other.
  ASSERT_LT(opaque.w, 1.0f) << "the style's popups are see-through";
  opaque.w = 1.0f;
  // Vertices are matched by packed colour: some must have the opaque variant and none the style's
  // own.
  EXPECT_GT(imgui.verticesOfColor(ImGui::ColorConvertFloat4ToU32(opaque)), 0);
  EXPECT_EQ(imgui.verticesOfColor(ImGui::GetColorU32(ImGuiCol_PopupBg)), 0);
}

TEST(WindowIcons, EverySizeInflatesToItsPixels) {
  // Must follow the order of kWindowIcons, as both are read with the same index.
  const int edges[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < kWindowIcons.size(); ++i) {
    EXPECT_EQ(kWindowIcons[i].edge, edges[i]);
    std::optional<std::vector<std::uint8_t>> pixels = inflateIcon(kWindowIcons[i]);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(pixels) << edges[i];
    // The corner lies outside the rounded window: transparent. The middle is not.
    EXPECT_EQ((*pixels)[3], 0);
    // Four bytes per pixel with alpha last: for edge 16 the middle pixel starts at (8 * 16 + 8) *
    // 4 = 544, its alpha at 547.
    const std::size_t middle = (static_cast<std::size_t>(edges[i] / 2) * edges[i] + edges[i] / 2) * 4;
    EXPECT_EQ((*pixels)[middle + 3], 255);
  }
  // A copy with half the stream: the data ends early, so uncompress does not return Z_OK.
  WindowIconEntry cut = kWindowIcons[0];
  cut.size /= 2;
  EXPECT_FALSE(inflateIcon(cut));
  // The 32-pixel stream holds 4096 bytes, but edge 16 allows a buffer of only 1025, so inflating
  // fails.
  WindowIconEntry wrong = kWindowIcons[1];
  wrong.edge = 16; // inflates to more than 16 x 16 x 4
  EXPECT_FALSE(inflateIcon(wrong));
}

} // namespace
} // namespace q7::gui
