#include "dbc/DbcReader.h"

#include <algorithm>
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
  Parser parser(text);
  return parser.parseStatements();
}

Result<Database> load(const std::filesystem::path& path) {
  const std::string pathText = platform::pathToUtf8(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), &std::fclose);
  struct stat info {};
  if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode))
    return Error{ErrorCode::notFound, "cannot open " + pathText};

  // Read straight into the string, sized by the file: growing it as it is
  // read would need up to three times the file's size at once. The size is a
  // hint; one byte more tells the end, and a file that grew is read on.
  std::string text;
  std::size_t used = 0;
  std::size_t want = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  for (;;) {
    text.resize(used + want + 1);
    used += std::fread(text.data() + used, 1, text.size() - used, file.get());
    if (used < text.size()) break;
    want = std::max<std::size_t>(used, 1 << 16);
  }
  text.resize(used);
  if (std::ferror(file.get())) return errnoError(ErrorCode::ioError, errno, "cannot read " + pathText);

  auto database = parse(text);
  if (!database) return withContext(platform::pathToUtf8(path.filename()), database.error());
  return database;
}

} // namespace q7::dbc
