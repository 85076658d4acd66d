#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace q7 {

// The one process logger "q7": coloured lines on standard error (colours only
// on a terminal), created on first use, level info. Messages use "{}".
std::shared_ptr<spdlog::logger> logger();

} // namespace q7
