#pragma once

// The JSON files the user keeps (projects, settings, rules, studio sessions):
// read with comments allowed, written with two spaces of indentation, keys in
// ascending order, UTF-8 without escapes and one final line feed, through the
// safe replacement of FileReplacement.h.
//
// A text that is not UTF-8 (a path on Linux may be any bytes) neither fails
// the write nor is changed: it is written with the escapes of Utf8Text.h,
// and reading gives back its bytes. A file that is not UTF-8 itself is refused
// by the JSON library's parser.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/JsonRead.h"
#include "platform/RegularFile.h"
#include "platform/Result.h"

namespace q7::platform {

// The JSON files the user keeps are small. A larger one is refused before a
// byte is read: the JSON library's tree of a text takes about eight times
// the text's size, so a file of 100 MB would take most of a gigabyte.
constexpr std::uint64_t kMaxJsonFileSize = std::uint64_t{64} << 20;

// invalidArgument "<path>: N bytes (X MiB), more than a JSON file is read
// (64 MiB)" for an opened file larger than kMaxJsonFileSize.
Result<void> checkJsonFileSize(const RegularFile& file, const std::filesystem::path& path);

// The value of a JSON text, its escaped texts turned back into their bytes.
// Throws JsonError for a text that is not JSON.
nlohmann::json parseJson(std::string_view text);

// The file's text of a value, its texts escaped where they need it. Throws
// the JSON library's exception only for a value it cannot write.
std::string jsonFileText(const nlohmann::json& value);

// notFound "cannot open <path>"; invalidArgument "<path>: not a file" (see
// RegularFile.h), the size refusal of checkJsonFileSize or "<path>: line L,
// column C: <problem>"; ioError "cannot read ...".
Result<nlohmann::json> readJsonFile(const std::filesystem::path& path);

// invalidArgument "<path>: " + jsonErrorText(error).
Error jsonFileError(const std::filesystem::path& path, const std::exception& error);

// The file's value read by `read` from its top node, which throws JsonError
// for a member it cannot take: the errors of readJsonFile, or invalidArgument
// "<path>: member \"<member path>\": <problem>".
template <class T, class Read>
Result<T> readJsonFileWith(const std::filesystem::path& path, Read&& read) {
  auto root = readJsonFile(path);
  if (!root) return root.error();
  try {
    return read(JsonNode(root.value()));
  } catch (const std::exception& error) {
    return jsonFileError(path, error);
  }
}

// The errors of replaceFile, or invalidArgument "<path>: cannot be written as
// JSON".
Result<void> writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value);

} // namespace q7::platform
