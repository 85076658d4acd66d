#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "a2l/Conversion.h"
#include "platform/JsonTypes.h"
#include "platform/Result.h"
#include "storage/RecordingInfo.h"

namespace q7::storage {

// meta.json: the description of a recording, written when the recording is
// created, with "writing": true, and once more when it is closed, without
// it and with the stretches without data, dropped records or packets its
// links lost ("gaps", "recordsDropped", "linkLosses"; absent when there are
// none, so that a recording without them reads as before). The text is
// pretty-printed with one space per level, keys in byte order, no final
// newline; non-finite doubles are written as null and read back as NaN.
// Texts that are not valid UTF-8 are written with U+FFFD.

// The text of the description, as writeMeta writes it.
std::string formatMeta(const RecordingInfo& info);
// A text as the description gives it back: the text itself when it is
// UTF-8, else with the U+FFFD that formatMeta puts into it.
std::string storedText(std::string_view text);
// Writes dir/meta.json through dir/meta.json.tmp, flushed to the disk and
// renamed over the target.
Result<void> writeMeta(const std::filesystem::path& dir, const RecordingInfo& info);
// "no recording in DIR: cannot open DIR/meta.json: REASON" when it cannot be
// opened (notFound when missing, permissionDenied say); the errors of
// parseMeta named by the file's path.
Result<RecordingInfo> loadMeta(const std::filesystem::path& dir);
// Errors begin with `name` (the file, or the packed recording's entry) and
// ": ": "unsupported recording format version N" (unsupported); "line L,
// column C: ..." for a syntax error, "member \"groups[0].recordSize\" is
// missing", "member \"...type\": unknown type T", "member \"...\": a number
// was expected, found a string" or "...: N is out of range (LO to HI)"
// (invalidArgument).
Result<RecordingInfo> parseMeta(std::string_view text, std::string_view name = "meta.json");

// The "conversion" object of a signal, and back; the reader throws
// platform::JsonError naming the member.
nlohmann::json conversionToJson(const a2l::ConversionSpec& spec);
a2l::ConversionSpec conversionFromJson(const platform::JsonNode& value);

} // namespace q7::storage
