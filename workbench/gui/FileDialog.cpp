/*
 * Draws a modal file chooser with Dear ImGui and hands the chosen path to a callback. open() only
 * records the request and lists the start directory; draw(), run once per frame, opens the popup,
 * shows the listing and gathers the frame's clicks and typed text into one chosen path, which
 * accept() passes on at the end. Directories are either plain, meaning they are entered, or
 * choosable, meaning they are picked like files, and that distinction steers listing, sorting,
 * typing and double clicks alike. Filesystem calls take error codes, so an unreadable path ends as
 * a message or a fallback.
 */
#include "workbench/gui/FileDialog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <imgui.h>

#include "platform/ProcessServices.h"

namespace q7::gui {
namespace fs = std::filesystem;
using platform::pathFromUtf8;
using platform::pathToUtf8;
namespace {

// Counts the terminating zero, so a field holds at most 1023 bytes of text.
constexpr std::size_t kFieldBytes = 1024;

// A text field over a fixed buffer; its content is written back every frame.
bool textField(const char* label, std::string& text, ImGuiInputTextFlags flags = 0) {
  char buffer[kFieldBytes];
  const std::size_t length = std::min(text.size(), kFieldBytes - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  // With EnterReturnsTrue the result is true only in the frame Enter is pressed, not on each edit.
  // The callers use that as "submit".
  const bool entered = ImGui::InputText(label, buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue | flags);
  text = buffer;
  return entered;
}

// An error while asking counts as nothing there, the same as a missing path.
bool somethingAt(const fs::path& path) {
  std::error_code error;
  return fs::status(path, error).type() != fs::file_type::not_found && !error;
}

bool isDirectoryPath(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

} // namespace


// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// The last dot counts, and a leading one does not: "a.tar.gz" gives ".gz", ".profile" gives an
// empty string. The dot is part of the result, so filter entries must carry it too.
std::string fileExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

// Plain directories come first; choosable ones are sorted in among the files. Within each group
// the order ignores ASCII case.
void sortEntries(std::vector<FileDialog::Entry>& entries) {
  auto plain = [](const FileDialog::Entry& e) { return e.isDirectory && !e.choosable; };
  std::sort(entries.begin(), entries.end(), [&](const FileDialog::Entry& a, const FileDialog::Entry& b) {
    if (plain(a) != plain(b)) return plain(a);
    const std::string x = asciiLower(a.fileName);
    const std::string y = asciiLower(b.fileName);
    // std::string compares char_traits<char>, which orders as unsigned bytes.
    return x < y;
  });
}

// For example, {".csv", ".txt"} becomes "*.csv, *.txt".
std::string filterText(const std::vector<std::string>& extensions) {
  if (extensions.empty()) return "all files";
  std::string text;
  for (const std::string& extension : extensions) text += (text.empty() ? "*" : ", *") + extension;
  return text;
}

// Steps of 1024, with MiB as the largest unit: 1023 gives "1023 B", 1536 gives "1.5 KiB", 5 GiB
// gives "5120.0 MiB".
std::string sizeText(std::uint64_t size) {
  char text[48];
  if (size < 1024) std::snprintf(text, sizeof text, "%ju B", static_cast<std::uintmax_t>(size));
  else if (size < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(size) / 1024.0);
  else std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(size) / (1024.0 * 1024.0));
  return text;
}

std::filesystem::path resolveTarget(const std::filesystem::path& directory, const std::string& nameText) {
  fs::path typed = pathFromUtf8(nameText);
  // Absolute: a root directory (and, where the platform has them, a root name).
  if (typed.is_absolute()) return typed;
  return directory / typed;
}

// Expects lower-case extensions, as open() stores them. With {".csv", ".txt"}, "plot" becomes
// "plot.csv", "PLOT.TXT" stays as typed, and "plot.dat" becomes "plot.dat.csv", since a foreign
// extension is kept as part of the name.
std::filesystem::path withDefaultExtension(const std::filesystem::path& target,
                                           const std::vector<std::string>& extensions) {
  if (extensions.empty()) return target;
  const std::string extension = asciiLower(fileExtension(target));
  if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) return target;
  return pathFromUtf8(pathToUtf8(target) + extensions.front());
}

// A variable that is set but empty is skipped like an unset one. The last resort is the working
// directory, which is an empty path if even that cannot be read.
std::filesystem::path homeDirectory() {
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return pathFromUtf8(value);
  std::error_code error;
  return fs::current_path(error);
}

bool FileDialog::matchesFilter(const std::filesystem::path& path) const {
  if (extensions.empty()) return true;
  const std::string extension = asciiLower(fileExtension(path));
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The caller's test, when given, replaces the extension filter for directories. Without one, a
// directory is choosable when its name matches the filter, so an empty filter makes every
// directory choosable in this mode.
bool FileDialog::isChoosableDirectory(const std::filesystem::path& path) const {
  if (mode != Mode::OpenFileOrDirectory) return false;
  return choosableDirectory ? choosableDirectory(path) : matchesFilter(path);
}

bool FileDialog::isPlainDirectory(const std::filesystem::path& path) const {
  return isDirectoryPath(path) && !isChoosableDirectory(path);
}

// The request flag covers the time between open() and the next draw(), when ImGui does not know
// the popup yet.
bool FileDialog::isRequestedOrOpen() const { return openRequested || ImGui::IsPopupOpen(title.c_str()); }

// Mode, filter and directory test must be set before the start directory is worked out, because
// isPlainDirectory() and the listing read them.
void FileDialog::open(std::string newTitle, Mode newMode, const std::filesystem::path& defaultPath,
                      std::vector<std::string> newExtensions, Callback newCallback,
                      DirectoryTest newChoosableDirectory) {
  title = std::move(newTitle);
  mode = newMode;
  extensions = std::move(newExtensions);
  for (std::string& extension : extensions) extension = asciiLower(extension);
  callback = std::move(newCallback);
  choosableDirectory = std::move(newChoosableDirectory);
  openRequested = true;
  confirmOverwrite = false;
  nameText.clear();
  std::error_code error;
  // The directory of the last accepted choice is the start unless a usable default path overrides
  // it below.
  fs::path start = !lastDirectory.empty() ? lastDirectory : fs::current_path(error);
  if (!defaultPath.empty()) {
    const fs::path absolute = fs::absolute(defaultPath, error);
    if (!error) {
      if (isPlainDirectory(absolute)) {
        start = absolute;
      } else if (isDirectoryPath(absolute.parent_path())) {
        start = absolute.parent_path();
        nameText = pathToUtf8(absolute.filename());
      }
    }
  }
  setDirectory(start);
}

void FileDialog::setDirectory(const std::filesystem::path& path) {
  std::error_code error;
  // The weak form also accepts a path whose last parts do not exist. If it fails, the path is kept
  // as given and the listing reports the problem.
  fs::path canonical = fs::weakly_canonical(path, error);
  directory = error ? path : canonical;
  directoryText = pathToUtf8(directory);
  // The selection is an index into the entries about to be replaced.
  selected = -1;
  listDirectory();
}

void FileDialog::listDirectory() {
  entries.clear();
  errorText.clear();
  std::error_code error;
  fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
  // An error while advancing ends the loop; entries read so far stay listed and the message is
  // shown with them.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& item = *it;
    Entry entry;
    entry.fileName = pathToUtf8(item.path().filename());
    if (!showHidden && !entry.fileName.empty() && entry.fileName[0] == '.') continue;
    std::error_code typeError;
    fs::file_type type = item.symlink_status(typeError).type();
    // A link is followed to its target, so that a link to a directory can be entered like one. The
    // second query is also made when the first gave no clear type.
    if (typeError || type == fs::file_type::symlink || type == fs::file_type::none ||
        type == fs::file_type::unknown) {
      std::error_code statusError;
      type = fs::status(item.path(), statusError).type();
      if (statusError) type = fs::file_type::none;
    }
    if (type == fs::file_type::directory) {
      entry.isDirectory = true;
      entry.choosable = isChoosableDirectory(item.path());
    } else {
      // The filter hides files only. Directories are listed regardless, or the user could not walk
      // through them.
      if (!matchesFilter(item.path())) continue;
      entry.choosable = true;
      std::error_code sizeError;
      const std::uintmax_t size = fs::file_size(item.path(), sizeError);
      entry.size = sizeError ? ~std::uint64_t{0} : static_cast<std::uint64_t>(size);
    }
    entries.push_back(std::move(entry));
  }
  if (error) errorText = error.message();
  sortEntries(entries);
}

void FileDialog::enterDirectoryText() {
  const fs::path typed = pathFromUtf8(directoryText);
  if (isPlainDirectory(typed)) {
    setDirectory(typed);
  } else if (mode == Mode::Save || somethingAt(typed)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(typed, error);
    const std::string name = pathToUtf8(absolute.filename());
    setDirectory(absolute.parent_path());
    nameText = name;
  } else {
    errorText = "not found: " + directoryText;
  }
}

// An empty result means nothing is chosen yet: the dialog moved to another directory, asks about
// overwriting, or shows an error.
std::filesystem::path FileDialog::chooseTyped() {
  fs::path target = resolveTarget(directory, nameText);
  if (mode == Mode::Save) {
    target = withDefaultExtension(target, extensions);
    if (!somethingAt(target)) return target;
    confirmOverwrite = true;
    overwriteTarget = target;
    // Shows the name with any extension just added, so that the overwrite question names the real
    // target.
    nameText = pathToUtf8(target.filename());
    return {};
  }
  if (isPlainDirectory(target)) {
    setDirectory(target);
    return {};
  }
  if (somethingAt(target)) return target;
  errorText = "not found: " + pathToUtf8(target);
  return {};
}

// Must run between BeginPopupModal and EndPopup, since CloseCurrentPopup acts on the popup being
// built.
void FileDialog::accept(const std::filesystem::path& path) {
  lastDirectory = directory;
  ImGui::CloseCurrentPopup();
  if (callback) {
    // A copy: the callback may open the dialog again and replace it.
    Callback run = callback;
    run(path);
  }
}

void FileDialog::draw() {
  if (openRequested) {
    ImGui::OpenPopup(title.c_str());
    openRequested = false;
  }
  ImGui::SetNextWindowSize(ImVec2(760, 480), ImGuiCond_Appearing);
  // Opaque: the list of names is read over the window below, and the
  // style's popup background lets that window's rows show through.
  ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_PopupBg);
  background.w = 1.0f;
  ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
  const bool shown = ImGui::BeginPopupModal(title.c_str(), nullptr, 0);
  // Popped before the early return, so the style stack stays balanced when the popup is not shown.
  ImGui::PopStyleColor();
  if (!shown) return;

  fs::path chosen;
  if (ImGui::Button("..")) setDirectory(directory.parent_path());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("parent directory");
  ImGui::SameLine();
  if (ImGui::Button("Home")) setDirectory(homeDirectory());
  ImGui::SameLine();
  if (ImGui::Button("Refresh")) listDirectory();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  if (textField("##dir", directoryText)) enterDirectoryText();

  // Entering a directory waits until the table is done: setDirectory() refills the entries that
  // the loop is still reading by reference.
  std::optional<fs::path> enter;
  // Leaves about two and a half rows below the table for the name field, the status line and the
  // buttons.
  const float tableHeight = ImGui::GetContentRegionAvail().y - 2.6f * ImGui::GetFrameHeightWithSpacing();
  if (ImGui::BeginTable("files", 2,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY,
                        ImVec2(0, tableHeight))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 90.0f);
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      const bool plain = entry.isDirectory && !entry.choosable;
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      // The row index keeps ImGui ids distinct even when two labels would give the same one.
      ImGui::PushID(static_cast<int>(i));
      if (plain) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.80f, 0.40f, 1.0f));
      const std::string label = plain ? "[" + entry.fileName + "]" : entry.fileName;
      if (ImGui::Selectable(label.c_str(), static_cast<int>(i) == selected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
        selected = static_cast<int>(i);
        if (entry.choosable) nameText = entry.fileName;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          if (plain) {
            enter = directory / pathFromUtf8(entry.fileName);
          } else if (mode == Mode::Save) {
            confirmOverwrite = true;
            overwriteTarget = directory / pathFromUtf8(entry.fileName);
          } else {
            chosen = directory / pathFromUtf8(entry.fileName);
          }
        }
      }
      if (plain) ImGui::PopStyleColor();
      ImGui::PopID();
      if (!entry.isDirectory) {
        ImGui::TableSetColumnIndex(1);
        ImGui::TextDisabled("%s", sizeText(entry.size).c_str());
      }
    }
    ImGui::EndTable();
  }
  if (enter) setDirectory(*enter);

  ImGui::SetNextItemWidth(-260);
  // The name offered (the default, a clicked file) is selected when the field
  // takes the focus, so that typing replaces it instead of appending to it.
  const bool nameEntered = textField("##name", nameText, ImGuiInputTextFlags_AutoSelectAll);
  ImGui::SameLine();
  ImGui::TextDisabled("%s", filterText(extensions).c_str());
  ImGui::SameLine();
  if (ImGui::Checkbox("hidden", &showHidden)) listDirectory();

  if (!errorText.empty()) ImGui::TextColored(ImVec4(1.0f, 0.40f, 0.35f, 1.0f), "%s", errorText.c_str());
  else ImGui::TextDisabled("%s", pathToUtf8(directory).c_str());

  const bool pressed = ImGui::Button(mode == Mode::Save ? "Save" : "Open", ImVec2(90, 0));
  ImGui::SameLine();
  // Cancelling returns before anything gathered in this frame is accepted, so the callback does
  // not run. EndPopup is still needed to match the successful begin.
  if (ImGui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  if ((pressed || nameEntered) && !nameText.empty()) {
    fs::path typed = chooseTyped();
    // Only a non-empty result replaces the choice, so a double click from the same frame is not
    // lost.
    if (!typed.empty()) chosen = typed;
  }
  if (confirmOverwrite) {
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.20f, 1.0f), "%s exists.", nameText.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Overwrite")) {
      confirmOverwrite = false;
      chosen = overwriteTarget;
    }
    ImGui::SameLine();
    if (ImGui::Button("No")) confirmOverwrite = false;
  }
  if (!chosen.empty()) accept(chosen);
  ImGui::EndPopup();
}

} // namespace q7::gui
