#pragma once

// The studio's JSON files (rules, sessions): read whole with comments allowed,
// written pretty with sorted keys through the platform's safe replacement.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace q7::studio {

// notFound "cannot open <path>"; invalidArgument "<path>: <library message>".
Result<nlohmann::json> readJsonFile(const std::filesystem::path& path);
// Indent 2, one line feed; bytes that are not UTF-8 become U+FFFD instead of
// ending the program.
Result<void> writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value);

// A member's number; unlike the library's conversion a boolean is refused, and
// so is a value that is not finite. Throws with the library's message form.
double jsonNumber(const nlohmann::json& object, std::string_view key, double fallback);

} // namespace q7::studio
