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

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace q7::platform {

// The value of a JSON text, its escaped texts turned back into their bytes.
// Throws the JSON library's exceptions.
nlohmann::json parseJson(std::string_view text);

// The file's text of a value, its texts escaped where they need it. Throws
// the JSON library's exception only for a value it cannot write.
std::string jsonFileText(const nlohmann::json& value);

// notFound "cannot open <path>"; invalidArgument "<path>: not a file" (see
// RegularFile.h) or "<path>: <library message>"; ioError "cannot read ...".
Result<nlohmann::json> readJsonFile(const std::filesystem::path& path);

// The errors of replaceFile, or invalidArgument "<path>: <library message>".
Result<void> writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value);

} // namespace q7::platform
