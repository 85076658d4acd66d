/*
 * Makes paths absolute without throwing and tidies them by their text alone, following no symbolic
 * links.
 */
#include "workbench/shell/FullPath.h"

namespace q7::gui {

std::filesystem::path fullPath(const std::filesystem::path& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal();
}

} // namespace q7::gui
