#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace q7::gui {

// The program's own file chooser: a modal ImGui popup that lists one
// directory at a time. The owner calls draw() once per frame at the top level;
// open() starts a choice, whose result reaches the callback from inside draw().
class FileDialog {
public:
  enum class Mode : std::int32_t { Open = 0, Save = 1, OpenFileOrDirectory = 2 };

  struct Entry {
    std::string fileName;     // UTF-8
    bool isDirectory = false; // a link counts as what it points to
    bool choosable = false;   // every file; a matching directory in OpenFileOrDirectory
    std::uint64_t size = 0;   // all ones when unreadable
  };

  using Callback = std::function<void(const std::filesystem::path&)>;
  // In OpenFileOrDirectory: whether a directory is chosen as a whole (else
  // it is entered); unset: a directory whose name matches the extensions.
  using DirectoryTest = std::function<bool(const std::filesystem::path&)>;

  void open(std::string title, Mode mode, const std::filesystem::path& defaultPath,
            std::vector<std::string> extensions, Callback callback, DirectoryTest choosableDirectory = {});
  void draw();

  bool isRequestedOrOpen() const;

  // Decisions without a window, for draw() and the tests.
  bool matchesFilter(const std::filesystem::path& path) const;
  bool isChoosableDirectory(const std::filesystem::path& path) const;
  void setDirectory(const std::filesystem::path& path);
  void listDirectory();
  // What Open/Save or Enter in the name field does with nameText: the path to
  // accept (empty when none), else a new directory, an overwrite question or
  // an error, all applied to the members.
  std::filesystem::path chooseTyped();
  // Enter in the directory field.
  void enterDirectoryText();

  std::string title;
  Mode mode = Mode::Open;
  std::vector<std::string> extensions; // lower-cased, with their dot; empty: all files
  Callback callback;
  DirectoryTest choosableDirectory;
  bool openRequested = false;
  bool confirmOverwrite = false;
  std::filesystem::path directory;
  std::filesystem::path lastDirectory;
  std::string directoryText;
  std::string nameText;
  std::vector<Entry> entries;
  std::string errorText;
  bool showHidden = false;
  int selected = -1;

  // The target the overwrite question is about.
  std::filesystem::path overwriteTarget;

private:
  void accept(const std::filesystem::path& path);
  bool isPlainDirectory(const std::filesystem::path& path) const;
};

// The extension of a path's last component, from its last dot that is not the
// first character; empty for ".gitignore" and "Makefile".
std::string fileExtension(const std::filesystem::path& path);
// ASCII A-Z lowered, every other byte kept.
std::string asciiLower(std::string_view text);
// Plain directories first, then the rest; by lower-cased name, byte-wise unsigned.
void sortEntries(std::vector<FileDialog::Entry>& entries);
// "*.q7p, *.json", or "all files".
std::string filterText(const std::vector<std::string>& extensions);
// "%ju B", "%.1f KiB" or "%.1f MiB".
std::string sizeText(std::uint64_t size);
// The name typed, absolute as it stands, else joined to the directory.
std::filesystem::path resolveTarget(const std::filesystem::path& directory, const std::string& nameText);
// Save mode: the first extension appended when the target does not match.
std::filesystem::path withDefaultExtension(const std::filesystem::path& target,
                                           const std::vector<std::string>& extensions);
// HOME, else USERPROFILE, else the current directory.
std::filesystem::path homeDirectory();

} // namespace q7::gui
