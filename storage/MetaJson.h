#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "a2l/Conversion.h"
#include "platform/Result.h"
#include "storage/RecordingInfo.h"

namespace q7::storage {

// meta.json: the description of a recording, written once when the recording
// is created. The text is pretty-printed with one space per level, keys in
// byte order, no final newline; non-finite doubles are written as null and
// read back as NaN. Texts that are not valid UTF-8 are written with U+FFFD.

// The text of the description, as writeMeta writes it.
std::string formatMeta(const RecordingInfo& info);
// Writes dir/meta.json through dir/meta.json.tmp, flushed to the disk and
// renamed over the target.
Result<void> writeMeta(const std::filesystem::path& dir, const RecordingInfo& info);
// "no recording in DIR" (notFound) when dir/meta.json cannot be opened.
Result<RecordingInfo> loadMeta(const std::filesystem::path& dir);
// "unsupported recording format version N" (unsupported), "meta.json: unknown
// type T", "meta.json: KEY: N is out of range (LO to HI)" for an integer that
// does not fit its field, or "meta.json: " and the JSON library's text
// (invalidArgument).
Result<RecordingInfo> parseMeta(std::string_view text);

// The "conversion" object of a signal, and back; the reader throws the JSON
// library's exceptions, and std::out_of_range naming `key` + ".type".
nlohmann::json conversionToJson(const a2l::ConversionSpec& spec);
a2l::ConversionSpec conversionFromJson(const nlohmann::json& value, const std::string& key = "conversion");

} // namespace q7::storage
