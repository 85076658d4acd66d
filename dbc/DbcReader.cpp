/*
 * Reads a DBC file in two steps: load fetches the whole file, then parse rejects binary content
 * and hands the text to Parser.
 */
#include "dbc/DbcReader.h"

#include <string>

#include "dbc/Parser.h"
#include "dbc/Tokenizer.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

namespace q7::dbc {

Result<Database> parse(std::string_view text) {
  // Text files never hold NUL bytes; programs, images and UTF-16 text do.
  if (text.find('\0') != std::string_view::npos) return Error{ErrorCode::invalidArgument, "not a DBC file"};
  Parser parser(text);
  return parser.parseStatements();
}

Result<Database> load(const std::filesystem::path& path) {
  const std::string pathText = platform::pathToUtf8(path);
  auto file = platform::openRegularFile(path);
  if (!file) {
    // System errors become one short message; a refusal without a system error passes through
    // unchanged.
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open " + pathText};
    return file.error();
  }
  auto read = platform::readWholeFile(file.value(), path);
  if (!read) return read.error();
  const std::string& text = read.value();

  auto database = parse(text);
  // Syntax errors know only their line, so the file name is added here.
  if (!database) return withContext(platform::pathToUtf8(path.filename()), database.error());
  return database;
}

} // namespace q7::dbc
