#include "platform/Logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace q7 {

namespace {
std::shared_ptr<spdlog::logger> findOrCreate() {
  if (auto existing = spdlog::get("q7")) return existing;
  try {
    return spdlog::stderr_color_mt("q7", spdlog::color_mode::automatic);
  } catch (const spdlog::spdlog_ex&) {
    // Somebody registered "q7" between the lookup and the creation.
    return spdlog::get("q7");
  }
}
} // namespace

std::shared_ptr<spdlog::logger> logger() {
  static const std::shared_ptr<spdlog::logger> instance = findOrCreate();
  return instance;
}

} // namespace q7
