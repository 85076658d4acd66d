/*
 * Moves JSON between files and memory, turning the library's exceptions into error Results, except
 * in jsonNumber, which throws to its caller. The text is complete in memory before it is parsed or
 * written.
 */
#include "studio/JsonFile.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/FileReplacement.h"

namespace q7::studio {

Result<nlohmann::json> readJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{ErrorCode::notFound, "cannot open " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // The flags keep exceptions on and skip comments; an empty file throws too and so ends as
    // invalidArgument.
    return nlohmann::json::parse(text.str(), nullptr, true, true);
  } catch (const std::exception& e) {
    return Error{ErrorCode::invalidArgument, path.string() + ": " + e.what()};
  }
}

Result<void> writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error{ErrorCode::invalidArgument, path.string() + ": " + e.what()};
  }
  text += '\n';
  return platform::replaceFile(path, text);
}

double jsonNumber(const nlohmann::json& object, std::string_view key, double fallback) {
  // Fetched as JSON and not as a double, so that true meets the type check instead of becoming 1.
  // A missing key yields the fallback, a null member throws.
  const nlohmann::json member = object.value(std::string(key), nlohmann::json(fallback));
  if (!member.is_number())
    throw std::runtime_error("[json.exception.type_error.302] type must be number, but is " +
                             std::string(member.type_name()));
  const double value = member.get<double>();
  if (!std::isfinite(value)) throw std::runtime_error("\"" + std::string(key) + "\" is not a finite number");
  return value;
}

} // namespace q7::studio
