#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/Logger.h"

namespace q7::test {

// Collects the messages of the process logger (by default without time or
// level: spdlog's pattern "%v") while it lives; safe to read while other threads log.
class LogCapture {
public:
  explicit LogCapture(const std::string& pattern = "%v")
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kCapacity)) {
    sink_->set_pattern(pattern);
    q7::logger()->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(q7::logger()->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Lines that contain the text.
  std::size_t count(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  bool contains(const std::string& text) const { return count(text) != 0; }

private:
  // Far more than a test logs; the oldest lines would go first.
  static constexpr std::size_t kCapacity = 100000;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace q7::test
