// The JSON files the user keeps: texts of any bytes come back as they were
// written, and text that is UTF-8 is written as the JSON library writes it.
#include "platform/JsonFile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8Text.h"
#include "tests/support/TestEnv.h"

namespace q7::platform {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

TEST(JsonFile, TextsOfAnyBytesComeBackAsWritten) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xc3\x9c" "berblick \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"caf\xe9", false},                  // Latin-1
      {"\xff", false},                     // never a UTF-8 byte
      {"\xbf" "x", false},                 // a continuation byte alone
      {"ab\xc3", false},                   // a sequence cut short
      {"\xc0\x80", false},                 // an overlong form
      {"\xed\xa0\x80", false},             // a surrogate
      {"\xf4\x90\x80\x80", false},         // above U+10FFFF
      {"\xef\xb7\x90", true},              // U+FDD0, the escape itself
      {"\xef\xb7\x90" "E9", true},         // text that looks like an escape
      {"\xef\xb7\x90" "4", true},          // and one that is too short to be one
      {"nul \0 byte"s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(escapeNonUtf8(c.text)).dump());
    EXPECT_EQ(isUtf8(c.text), c.utf8);
    const json value = {{"text", c.text}, {"list", {c.text, 1}}, {"keys", {{c.text, c.text}}}};
    const std::string file = jsonFileText(value);
    EXPECT_TRUE(isUtf8(file));
    EXPECT_TRUE(parseJson(file) == value); // (a failure message could not print such texts)
  }
}

// Escapes are written with upper-case digits: text with lower-case ones, as
// a hand-edited file may hold, stays as it is.
TEST(JsonFile, OnlyUpperCaseDigitsMakeAnEscape) {
  EXPECT_EQ(unescapeNonUtf8("\xef\xb7\x90" "E9"), "\xe9");
  EXPECT_EQ(unescapeNonUtf8("\xef\xb7\x90" "e9"), "\xef\xb7\x90" "e9");
  EXPECT_EQ(unescapeNonUtf8("\xef\xb7\x90" "9G"), "\xef\xb7\x90" "9G");
}

TEST(JsonFile, Utf8TextIsWrittenAsTheLibraryWritesIt) {
  const json value = {{"title", "\xc3\x9c" "berblick"}, {"seconds", 10.0}, {"on", true}, {"list", {1, "a"}}};
  EXPECT_EQ(jsonFileText(value), value.dump(2) + "\n");
  EXPECT_EQ(parseJson("// comment\n{\"a\": /* here */ 1}"), json({{"a", 1}}));
}

TEST(JsonFile, DeepNestingIsReadWithoutExhaustingTheStack) {
  const std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + "\"\xef\xb7\x90" "E9\"" + std::string(depth, ']');
  const json value = parseJson(text);
  const json* inner = &value;
  for (std::size_t i = 0; i < depth; ++i) inner = &inner->at(0);
  EXPECT_EQ(inner->get<std::string>(), "\xe9");
}

// A file larger than any JSON file kept is refused by its size, before a
// byte is read (the files are sparse: they take no room on the disk).
TEST(JsonFile, AFileOfMoreThan64MiBIsRefusedBeforeItIsRead) {
  test::TempDir dir;
  const std::filesystem::path large = dir / "large.json";
  test::writeFile(large, "{}");
  std::filesystem::resize_file(large, std::uint64_t{100} << 20);
  auto read = readJsonFile(large);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(read.error().message,
            large.string() + ": 104857600 bytes (100.0 MiB), more than a JSON file is read (64 MiB)");
  // 64 MiB are read; one byte more is not.
  std::filesystem::resize_file(large, kMaxJsonFileSize);
  auto opened = openRegularFile(large);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(checkJsonFileSize(opened.value(), large).ok());
  std::filesystem::resize_file(large, kMaxJsonFileSize + 1);
  opened = openRegularFile(large);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(checkJsonFileSize(opened.value(), large).ok());
}

} // namespace
} // namespace q7::platform
