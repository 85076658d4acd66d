#include "storage/EntryReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MappedFile.h"
#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"
#include "tests/support/TestEnv.h"

namespace q7::storage {
namespace {

using q7::test::TempDir;

// A 32-byte header and `entries` entries of 4 bytes, entry i all bytes i +
// `base`.
std::string groupFileText(int entries, char base) {
  std::string text(kFileHeaderSize, 'H');
  for (int i = 0; i < entries; ++i) text += std::string(4, static_cast<char>(base + i));
  return text;
}

std::shared_ptr<RecordingMapping> mapWhole(const std::filesystem::path& path) {
  auto mapped = platform::mapFile(path);
  EXPECT_TRUE(mapped.ok());
  auto mapping = std::make_shared<RecordingMapping>();
  mapping->view = std::move(mapped).value();
  mapping->path = path;
  mapping->data = mapping->view.data;
  mapping->size = mapping->view.size;
  return mapping;
}

GroupView viewOf(std::shared_ptr<RecordingMapping> mapping) {
  GroupView view;
  view.entrySize = 4;
  view.count = (mapping->size - kFileHeaderSize) / 4;
  view.mapping = std::move(mapping);
  return view;
}

std::string readEntries(const GroupView& view, std::uint64_t first, std::uint64_t count) {
  std::string out(count * view.entrySize, '\0');
  EntryReader reader(view);
  reader.read(first, count, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

// The reader reads the file it was given the mapping of: a group file, a
// member inside a larger file, and a file whose path names another file by
// now, where it keeps to the mapped one.
TEST(EntryReader, ReadsTheEntriesOfTheFileMapped) {
  TempDir dir;
  const std::filesystem::path path = dir / "g0000.rec";
  q7::test::writeFile(path, groupFileText(10, 'a'));
  const GroupView file = viewOf(mapWhole(path));
  EXPECT_EQ(readEntries(file, 2, 3), "ccccddddeeee");

  // A member 100 bytes into its file, as in a packed recording.
  const std::filesystem::path packed = dir / "run.q7rec";
  q7::test::writeFile(packed, std::string(100, 'T') + groupFileText(6, 'k'));
  auto member = std::make_shared<RecordingMapping>();
  member->parent = mapWhole(packed);
  member->data = member->parent->data + 100;
  member->size = member->parent->size - 100;
  EXPECT_EQ(readEntries(viewOf(member), 4, 2), "oooopppp");

  // Replaced: a new file took the name, the mapping still shows the old.
  const std::filesystem::path replacement = dir / "new.rec";
  q7::test::writeFile(replacement, groupFileText(10, 'A'));
  std::filesystem::rename(replacement, path);
  EXPECT_EQ(readEntries(file, 0, 2), "aaaabbbb");
  EXPECT_EQ(readEntries(viewOf(mapWhole(path)), 0, 2), "AAAABBBB");
}

} // namespace
} // namespace q7::storage
