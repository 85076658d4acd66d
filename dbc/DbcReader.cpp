#include "dbc/DbcReader.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "dbc/Parser.h"
#include "dbc/Tokenizer.h"
#include "platform/ProcessServices.h"

namespace q7::dbc {

Result<Database> parse(std::string_view text) {
  // Text files never hold NUL bytes; programs, images and UTF-16 text do.
  if (text.find('\0') != std::string_view::npos) return Error{ErrorCode::invalidArgument, "not a DBC file"};
  Parser parser(tokenize(text));
  return parser.parseStatements();
}

Result<Database> load(const std::filesystem::path& path) {
  const std::string pathText = platform::pathToUtf8(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), &std::fclose);
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode))
    return Error{ErrorCode::notFound, "cannot open " + pathText};

  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return errnoError(ErrorCode::ioError, errno, "cannot read " + pathText);

  auto database = parse(text);
  if (!database) return withContext(platform::pathToUtf8(path.filename()), database.error());
  return database;
}

} // namespace q7::dbc
