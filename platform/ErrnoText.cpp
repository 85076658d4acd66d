#include "platform/ErrnoText.h"

#include <cstring>

namespace q7::platform {

std::string errnoText(int errnum) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty() || text.rfind("Unknown error", 0) == 0) return "error " + std::to_string(errnum);
  return text;
}

} // namespace q7::platform
