/*
 * Joins a source and a signal name with a colon and splits them again.
 */
#include "session/QualifiedName.h"

namespace q7::session {

// Splits at the first colon: "A:b:c" gives "A" and "b:c". Both parts are views into the argument's
// text.
std::pair<std::string_view, std::string_view> splitQualifiedName(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return {name.substr(0, 0), name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

std::string qualifiedName(std::string_view source, std::string_view signal) {
  if (source.empty()) return std::string(signal);
  std::string name;
  name.reserve(source.size() + 1 + signal.size());
  name.append(source).append(":").append(signal);
  return name;
}

} // namespace q7::session
