#pragma once

#include <filesystem>
#include <string_view>

#include "dbc/Database.h"
#include "platform/Result.h"

namespace q7::dbc {

// Reads a DBC file. Errors: "cannot open " + path (notFound); a syntax error
// as "<file name>: DBC line N: ..." (invalidArgument). Warnings stay in the
// database for the caller to report.
Result<Database> load(const std::filesystem::path& path);

// Reads DBC text; errors read "DBC line N: ...", or "not a DBC file" for text
// with NUL bytes or without any statement of the format but VERSION.
Result<Database> parse(std::string_view text);

} // namespace q7::dbc
