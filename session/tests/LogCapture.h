/*
 * Attaches a ring buffer sink to the process logger on construction and takes the same sink off
 * again on destruction, so a test can search the bare message texts logged in between. Once 1000
 * messages are held, a new one pushes out the oldest.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/Logger.h"

namespace q7::session::test {

// Collects the messages of the process logger while it lives.
class LogCapture {
public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%v");
    q7::logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = q7::logger()->sinks();
    std::erase(sinks, sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace q7::session::test
